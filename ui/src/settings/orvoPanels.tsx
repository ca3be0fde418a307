// The Orvo group: personality and appearance.
import { useSettings } from '../stores/settings';
import { Panel, Row, Segmented, ToggleRow } from './controls';
import { saveSettingsPatch, useDeferredField } from './panelHelpers';

const PRESETS: { value: string; label: string; sample: string }[] = [
  { value: 'friendly', label: 'Friendly', sample: 'Sure thing! I moved the meeting to 3 pm and let everyone know.' },
  { value: 'professional', label: 'Professional', sample: 'The meeting has been moved to 15:00. All attendees were notified.' },
  { value: 'playful', label: 'Playful', sample: 'Done and dusted — 3 pm it is. Calendar wrangled!' },
  { value: 'concise', label: 'Concise', sample: 'Moved to 3 pm. Attendees notified.' },
  { value: 'mentor', label: 'Mentor', sample: "Moved to 3 pm. Tip: a short agenda up front keeps it on time." },
  { value: 'custom', label: 'Custom', sample: 'Your own words decide how I sound.' },
];

const INSTRUCTIONS_MAX = 2000;
const INSTRUCTIONS_COUNTER_FROM = 1600;
const NAME_MAX = 60;

export function PersonalitySettingsPanel() {
  const personality = useSettings((s) => s.settings.personality);
  const name = useSettings((s) => s.settings.profile.name);
  const nameField = useDeferredField(name, (next) => saveSettingsPatch({ profile: { name: next.trim() } }));
  const instructions = useDeferredField(personality.customInstructions, (customInstructions) =>
    saveSettingsPatch({ personality: { customInstructions } }),
  );
  const custom = personality.preset === 'custom';
  return (
    <Panel id="personality" title="Personality" description="How Orvo talks to you.">
      <Row label="Your name" description="Orvo uses it when it talks to you.">
        <input
          className="text-input"
          aria-label="Your name"
          maxLength={NAME_MAX}
          value={nameField.value}
          onChange={(event) => nameField.onChange(event.target.value)}
          onBlur={nameField.flush}
        />
      </Row>
      <div className="preset-grid" role="radiogroup" aria-label="Personality">
        {PRESETS.map((preset) => (
          <button
            type="button"
            key={preset.value}
            role="radio"
            aria-checked={personality.preset === preset.value}
            className="preset"
            onClick={() => personality.preset !== preset.value && saveSettingsPatch({ personality: { preset: preset.value } })}
          >
            <span className="preset-label">{preset.label}</span>
            <span className="preset-sample">“{preset.sample}”</span>
          </button>
        ))}
      </div>
      <label className="field-label block">
        {custom ? 'Your own style' : 'Extra instructions'}
        <textarea
          className="text-area"
          rows={4}
          maxLength={INSTRUCTIONS_MAX}
          placeholder={custom ? 'Describe how Orvo should sound.' : 'Anything Orvo should always keep in mind.'}
          value={instructions.value}
          onChange={(event) => instructions.onChange(event.target.value)}
          onBlur={instructions.flush}
        />
      </label>
      {instructions.value.length > INSTRUCTIONS_COUNTER_FROM && (
        <p className="field-note counter">
          {instructions.value.length} / {INSTRUCTIONS_MAX}
        </p>
      )}
      <Row label="Language">
        <Segmented
          label="Language"
          value={personality.language}
          choices={[
            { value: 'auto', label: 'Auto' },
            { value: 'cs', label: 'Čeština' },
            { value: 'en', label: 'English' },
          ]}
          onChange={(language) => saveSettingsPatch({ personality: { language } })}
        />
      </Row>
      <ToggleRow label="Use emoji" checked={personality.useEmoji} onChange={(useEmoji) => saveSettingsPatch({ personality: { useEmoji } })} />
    </Panel>
  );
}

function roundScale(value: number): number {
  return Math.round(value * 100) / 100;
}

export function AppearanceSettingsPanel() {
  const appearance = useSettings((s) => s.settings.appearance);
  const scale = useDeferredField(appearance.avatarScale, (avatarScale) => saveSettingsPatch({ appearance: { avatarScale } }), 250);
  return (
    <Panel id="appearance" title="Appearance">
      <Row label="Theme">
        <Segmented
          label="Theme"
          value={appearance.theme}
          choices={[
            { value: 'dark', label: 'Dark' },
            { value: 'light', label: 'Light' },
            { value: 'system', label: 'System' },
          ]}
          onChange={(theme) => saveSettingsPatch({ appearance: { theme } })}
        />
      </Row>
      <Row label="Motion" description="Reduced keeps animations to a minimum.">
        <Segmented
          label="Motion"
          value={appearance.motion}
          choices={[
            { value: 'system', label: 'System' },
            { value: 'full', label: 'Full' },
            { value: 'reduced', label: 'Reduced' },
          ]}
          onChange={(motion) => saveSettingsPatch({ appearance: { motion } })}
        />
      </Row>
      <Row label="Avatar size">
        <div className="slider-row">
          <input
            type="range"
            aria-label="Avatar size"
            min={0.8}
            max={1.2}
            step={0.05}
            value={scale.value}
            onChange={(event) => scale.onChange(roundScale(Number(event.target.value)))}
            onBlur={scale.flush}
          />
          <span className="slider-value">{Math.round(scale.value * 100)}%</span>
        </div>
      </Row>
      <ToggleRow label="Ambient glow" checked={appearance.ambientGlow} onChange={(ambientGlow) => saveSettingsPatch({ appearance: { ambientGlow } })} />
      <ToggleRow
        label="Eyes follow the cursor"
        checked={appearance.cursorTracking}
        onChange={(cursorTracking) => saveSettingsPatch({ appearance: { cursorTracking } })}
      />
    </Panel>
  );
}
