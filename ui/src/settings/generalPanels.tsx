// The General group: start-up and sleep, notifications, and About.
import { useClaudeStatus } from '../claude/claudeStatus';
import { useSettings } from '../stores/settings';
import { Panel, Row, Segmented, Select, ToggleRow } from './controls';
import { claudeVersionLabel, platformLabel, sleepChoices } from './labels';
import { saveSettingsPatch, useAppInfo } from './panelHelpers';
import { KeyCaps } from './ShortcutRecorder';

export function GeneralSettingsPanel() {
  const startup = useSettings((s) => s.settings.startup);
  const sleep = useSettings((s) => s.settings.sleepAfterMinutes);
  return (
    <Panel id="general" title="General" description="How Orvo starts, closes and rests.">
      <Row label="Startup animation" description="What you see while Orvo wakes up.">
        <Segmented
          label="Startup animation"
          value={startup.animation}
          choices={[
            { value: 'full', label: 'Full' },
            { value: 'short', label: 'Short' },
            { value: 'off', label: 'Off' },
          ]}
          onChange={(animation) => saveSettingsPatch({ startup: { animation } })}
        />
      </Row>
      <ToggleRow
        label="Open when the system starts"
        checked={startup.launchAtLogin}
        onChange={(launchAtLogin) => saveSettingsPatch({ startup: { launchAtLogin } })}
      />
      <ToggleRow
        label="Start quietly in the tray"
        description="When Orvo opens at sign-in, keep the window hidden."
        checked={startup.launchAtLogin && startup.startMinimized}
        disabled={!startup.launchAtLogin}
        onChange={(startMinimized) => saveSettingsPatch({ startup: { startMinimized } })}
      />
      <ToggleRow
        label="Greet me on launch"
        checked={startup.greetOnLaunch}
        onChange={(greetOnLaunch) => saveSettingsPatch({ startup: { greetOnLaunch } })}
      />
      <ToggleRow
        label="Keep running in the tray"
        description={
          startup.closeToTray
            ? 'Closing hides Orvo to the tray. Quit from the tray icon.'
            : "Closing quits Orvo — scheduled alarms won't fire until you open it again."
        }
        checked={startup.closeToTray}
        onChange={(closeToTray) => saveSettingsPatch({ startup: { closeToTray } })}
      />
      <Row label="Fall asleep" description="Orvo's avatar dozes off when you haven't used it for a while.">
        <Select label="Fall asleep" value={sleep} choices={sleepChoices(sleep)} onChange={(sleepAfterMinutes) => saveSettingsPatch({ sleepAfterMinutes })} />
      </Row>
    </Panel>
  );
}

export function NotificationSettingsPanel() {
  const n = useSettings((s) => s.settings.notifications);
  return (
    <Panel id="notifications" title="Notifications">
      <ToggleRow label="Allow notifications" checked={n.enabled} onChange={(enabled) => saveSettingsPatch({ notifications: { enabled } })} />
      <ToggleRow
        label="Automation results"
        description="Tell me when an automation has finished."
        checked={n.enabled && n.automationResults}
        disabled={!n.enabled}
        onChange={(automationResults) => saveSettingsPatch({ notifications: { automationResults } })}
      />
      <ToggleRow label="Sounds" checked={n.sounds} onChange={(sounds) => saveSettingsPatch({ notifications: { sounds } })} />
    </Panel>
  );
}

export function AboutSettingsPanel() {
  const { info, error } = useAppInfo();
  const status = useClaudeStatus((s) => s.status);
  const summon = useSettings((s) => s.settings.summonShortcut);
  const version = info?.version ? `Version ${info.version}` : error ? 'Version unavailable' : 'Version …';
  return (
    <Panel id="about" title="About">
      <div className="about-head">
        <div className="about-name">Orvo</div>
        <div className="about-version">{version}</div>
      </div>
      <dl className="about-rows">
        <dt>Orvo version</dt>
        <dd>{info?.version ?? (error ? 'Unavailable' : '—')}</dd>
        <dt>Claude Code version</dt>
        <dd>{claudeVersionLabel(status)}</dd>
        <dt>Platform</dt>
        <dd>{platformLabel(info?.platform)}</dd>
        <dt>Data folder</dt>
        <dd className="mono">{info?.dataDir ?? '—'}</dd>
      </dl>
      <h3 className="settings-subtitle">Keyboard</h3>
      <dl className="about-rows">
        <dt>Talk to Orvo</dt>
        <dd>{summon ? <KeyCaps combo={summon} /> : 'Not set'}</dd>
        <dt>Send</dt>
        <dd>
          <KeyCaps combo="Enter" />
        </dd>
        <dt>New line</dt>
        <dd>
          <KeyCaps combo="Shift+Enter" />
        </dd>
        <dt>Close a dialog</dt>
        <dd>
          <KeyCaps combo="Esc" />
        </dd>
      </dl>
      <p className="about-credits">
        Orvo talks to Claude by Anthropic for its thinking and uses local and cloud speech models for listening and speaking.
      </p>
    </Panel>
  );
}
