// The voice panel: conversations on or off, the voice Orvo speaks with, speech recognition with the offline
// model downloads, the microphone, when replies are spoken, and the wake word.
import { useEffect, useRef, useState } from 'react';
import { ConfirmDialog } from '../app/Dialog';
import { errorMessage, invoke, isDesktopApp } from '../ipc';
import { useSettings } from '../stores/settings';
import { toast } from '../stores/toasts';
import { speechPlayer } from '../voice/speechPlayer';
import {
  followDownloads,
  formatBytes,
  formatMb,
  shownDownload,
  useSpeechModels,
  wakePhraseLabel,
} from '../voice/speechModels';
import { useElevenLabsKey } from '../voice/elevenLabsKey';
import { stopSample, toggleSample, useSamplePreview } from '../voice/samplePreview';
import { preview, stopSpeaking, systemVoices, useVoiceTurn, type SystemVoice } from '../voice/voiceEngine';
import { useWakeStatus, wakeStatusLine } from '../voice/wakeStatus';
import type { ElevenVoice } from '../voice/types';
import { Panel, Row, Segmented, Select, ToggleRow, type Choice } from './controls';
import { saveSettingsPatch, useDeferredField } from './panelHelpers';
import { SecretKeyField } from './SecretKeyField';
import { ShortcutRecorder } from './ShortcutRecorder';
import { Microphone, Speaker } from './VoiceDevices';

const DEFAULT = '__default__';

const FAL_VOICES = ['Rachel', 'Aria', 'Sarah', 'Laura', 'Charlotte', 'Alice', 'Roger', 'George', 'Brian', 'Daniel', 'Charlie', 'Will'];

const PROVIDERS = [
  { value: 'fal', label: 'Orvo voice', description: 'ElevenLabs quality, nothing to set up · paid from your Orvo credits' },
  { value: 'elevenlabs', label: 'Natural voice', description: 'Your own ElevenLabs account and API key' },
  { value: 'system', label: 'System voices', description: 'Offline · built into this PC, free' },
];

const MODEL_LABELS: Record<string, string> = {
  'parakeet-v3': 'Parakeet v3',
  'large-v3-turbo': 'Whisper large-v3-turbo',
  base: 'Whisper base',
  small: 'Whisper small',
  medium: 'Whisper medium',
};

const WAKE_MODES = (phrase: string) => [
  { value: 'off', label: 'Off', description: 'Use your shortcut or click the avatar.' },
  { value: 'clap', label: 'Double clap', description: 'Clap twice, quickly.' },
  { value: 'phrase', label: `“${phrase}”`, description: 'Say it, then your request — Czech or English.' },
  { value: 'both', label: 'Both', description: `Clap, or say “${phrase}”.` },
];

/** The one recognition choice that stands for `voice.stt`. */
export function recognitionChoice(stt: { provider: string; whisperModel: string }): string {
  if (stt.provider === 'fal' || stt.provider === 'elevenlabs') return stt.provider;
  if (stt.whisperModel === 'parakeet-v3') return 'parakeet';
  if (stt.whisperModel === 'large-v3-turbo') return 'whisper-turbo';
  return `model:${stt.whisperModel}`;
}

function recognitionPatch(choice: string): { provider: string; whisperModel?: string } {
  if (choice === 'fal' || choice === 'elevenlabs') return { provider: choice };
  if (choice === 'parakeet') return { provider: 'whisper', whisperModel: 'parakeet-v3' };
  if (choice === 'whisper-turbo') return { provider: 'whisper', whisperModel: 'large-v3-turbo' };
  return { provider: 'whisper', whisperModel: choice.slice('model:'.length) };
}

function Cards<T extends string>({ label, value, cards, onChange }: { label: string; value: T; cards: { value: T; label: string; description: string; badge?: string }[]; onChange: (next: T) => void }) {
  return (
    <div className="preset-grid" role="radiogroup" aria-label={label}>
      {cards.map((card) => (
        <button
          type="button"
          key={card.value}
          role="radio"
          aria-checked={card.value === value}
          className="preset"
          onClick={() => card.value !== value && onChange(card.value)}
        >
          <span className="preset-label">
            {card.label}
            {card.badge && <span className="voice-card-badge">{card.badge}</span>}
          </span>
          <span className="policy-description">{card.description}</span>
        </button>
      ))}
    </div>
  );
}

const ELEVEN_MODELS = [
  { value: 'eleven_flash_v2_5', label: 'Flash v2.5' },
  { value: 'eleven_multilingual_v2', label: 'Multilingual v2' },
  { value: 'eleven_v3', label: 'Eleven v3' },
];

/** A voice's description: its labels in a fixed order, then its category unless premade; four parts at most. */
export function elevenDescription(voice: ElevenVoice): string {
  const parts: string[] = [];
  for (const key of ['accent', 'gender', 'age', 'descriptive', 'description', 'use_case', 'use case']) {
    const value = voice.labels?.[key]?.trim().replace(/_/g, ' ');
    if (value && !parts.includes(value)) parts.push(value);
  }
  if (voice.category && voice.category !== 'premade' && !parts.includes(voice.category)) parts.push(voice.category);
  return parts.slice(0, 4).join(' · ');
}

function ElevenLabsKeyRow() {
  const { entry, error, save, remove } = useElevenLabsKey();
  const [replacing, setReplacing] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const hasKey = entry?.hasSecret === true;

  const submit = async (secret: string) => {
    await save(secret);
    setReplacing(false);
    toast.success('ElevenLabs key saved', { description: 'Stored encrypted in your Vault.' });
  };
  const removeKey = async () => {
    setConfirming(false);
    try {
      await remove();
      toast.success('ElevenLabs key removed');
    } catch (failure) {
      toast.error("Couldn't remove the key", { description: errorMessage(failure) });
    }
  };

  return (
    <>
      <Row
        label="ElevenLabs key"
        description={error ? `Couldn't read the Vault: ${error}` : hasKey ? 'Stored encrypted in your Vault.' : 'Paste the API key of your ElevenLabs account.'}
      >
        {hasKey && !replacing && (
          <>
            <button type="button" className="ghost-button" onClick={() => setReplacing(true)}>
              Replace
            </button>
            <button type="button" className="ghost-button" onClick={() => setConfirming(true)}>
              Remove
            </button>
          </>
        )}
      </Row>
      {(!hasKey || replacing) && (
        <SecretKeyField
          label="ElevenLabs API key"
          placeholder="sk_…"
          onSubmit={submit}
          onCancel={replacing ? () => setReplacing(false) : undefined}
        />
      )}
      {confirming && (
        <ConfirmDialog
          title="Remove your ElevenLabs key?"
          description="The natural voice and cloud speech recognition stop working until you add a key again."
          confirmLabel="Remove"
          danger
          onConfirm={() => void removeKey()}
          onCancel={() => setConfirming(false)}
        />
      )}
    </>
  );
}

function ElevenLabsVoice() {
  const tts = useSettings((s) => s.settings.voice.tts);
  const outputDevice = useSettings((s) => s.settings.voice.outputDevice);
  const entry = useElevenLabsKey((s) => s.entry);
  const playing = useSamplePreview((s) => s.playing);
  const [voices, setVoices] = useState<ElevenVoice[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const hasKey = entry?.hasSecret === true;
  const load = () => {
    if (!isDesktopApp() || !hasKey) return;
    setFailure(null);
    invoke('eleven_voices').then(
      (list) => setVoices(Array.isArray(list) ? (list as ElevenVoice[]) : []),
      (error: unknown) => setFailure(errorMessage(error)),
    );
  };
  useEffect(load, [hasKey, entry?.updatedAt]);
  useEffect(() => stopSample, []);
  const models: Choice<string>[] = [...ELEVEN_MODELS];
  if (tts.elevenModel && !models.some((m) => m.value === tts.elevenModel)) models.push({ value: tts.elevenModel, label: 'Custom model' });
  const chosen = voices?.find((v) => v.voiceId === tts.elevenVoiceId);
  return (
    <>
      <ElevenLabsKeyRow />
      {hasKey && (
        <Row
          label="Voice"
          description={
            failure
              ? `Couldn't load your ElevenLabs voices: ${failure}`
              : voices === null
                ? 'Loading your voices…'
                : voices.length === 0
                  ? 'No voices yet'
                  : chosen
                    ? elevenDescription(chosen)
                    : 'Pick a voice — Orvo needs one to speak with ElevenLabs.'
          }
        >
          {voices && voices.length > 0 && (
            <Select
              label="ElevenLabs voice"
              value={tts.elevenVoiceId ?? DEFAULT}
              choices={[{ value: DEFAULT, label: 'Choose a voice' }, ...voices.map((v) => ({ value: v.voiceId, label: v.name }))]}
              onChange={(id) => saveSettingsPatch({ voice: { tts: { elevenVoiceId: id === DEFAULT ? null : id } } })}
            />
          )}
          <button type="button" className="ghost-button" onClick={load}>
            {failure ? 'Try again' : 'Reload'}
          </button>
        </Row>
      )}
      {hasKey && !failure && voices?.some((v) => v.previewUrl) && (
        <ul className="eleven-voices" aria-label="ElevenLabs voices">
          {voices.map((voice) => (
            <li key={voice.voiceId} className={voice.voiceId === tts.elevenVoiceId ? 'chosen' : undefined}>
              <span className="eleven-voice-name">{voice.name}</span>
              <span className="eleven-voice-about">{elevenDescription(voice)}</span>
              {voice.previewUrl && (
                <button
                  type="button"
                  className="ghost-button small"
                  aria-label={playing === voice.voiceId ? `Stop the sample of ${voice.name}` : `Play a sample of ${voice.name}`}
                  onClick={() => toggleSample(voice.voiceId, voice.previewUrl!, outputDevice)}
                >
                  {playing === voice.voiceId ? 'Stop' : 'Play'}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      <Row label="Model">
        <Select
          label="ElevenLabs model"
          value={tts.elevenModel}
          choices={models}
          onChange={(elevenModel) => saveSettingsPatch({ voice: { tts: { elevenModel } } })}
        />
      </Row>
    </>
  );
}

/** A system voice as listed: its name, then its language's English name and its gender. */
export function systemVoiceLabel(voice: SystemVoice): string {
  let language = voice.language;
  try {
    language = (voice.language && new Intl.DisplayNames(['en'], { type: 'language' }).of(voice.language)) || voice.language;
  } catch {
    // A tag the browser does not know is shown as it is.
  }
  const about = [language, voice.gender].filter(Boolean).join(', ');
  const name = voice.name || voice.id;
  return about ? `${name} — ${about}` : name;
}

function VoiceOutput() {
  const tts = useSettings((s) => s.settings.voice.tts);
  const language = useSettings((s) => s.settings.personality.language);
  const [voices, setVoices] = useState<SystemVoice[] | null>(null);
  const [voicesError, setVoicesError] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const attempt = useRef(0);
  const rate = useDeferredField(tts.rate, (next) => saveSettingsPatch({ voice: { tts: { rate: next } } }), 300);
  const volume = useDeferredField(tts.volume, (next) => saveSettingsPatch({ voice: { tts: { volume: next } } }), 300);

  const loadVoices = () => {
    setVoicesError(null);
    systemVoices().then(setVoices, (failure: unknown) => setVoicesError(errorMessage(failure)));
  };
  useEffect(() => {
    if (tts.provider === 'system' && voices === null) loadVoices();
  }, [tts.provider]);

  const test = async () => {
    const mine = ++attempt.current;
    if (playing) {
      stopSpeaking();
      setPlaying(false);
      return;
    }
    setPlaying(true);
    const chosen = voices?.find((v) => v.id === tts.systemVoice);
    const czech = tts.provider === 'system' ? (chosen?.language ?? '').toLowerCase().startsWith('cs') : language === 'cs';
    const sample = czech
      ? 'Ahoj, tady Orvo. Takhle budu znít, když ti budu odpovídat.'
      : "Hi, I'm Orvo. This is how I'll sound when I answer you.";
    try {
      await preview({ ...tts, rate: rate.value, volume: volume.value }, sample);
    } catch (failure) {
      if (attempt.current === mine) toast.error("Couldn't play the voice", { description: errorMessage(failure) });
    } finally {
      if (attempt.current === mine) setPlaying(false);
    }
  };

  const systemChoices: Choice<string>[] = [{ value: DEFAULT, label: 'System default' }];
  for (const voice of voices ?? []) systemChoices.push({ value: voice.id, label: systemVoiceLabel(voice) });
  if (tts.systemVoice && voices && !voices.some((v) => v.id === tts.systemVoice))
    systemChoices.push({ value: tts.systemVoice, label: 'Previously chosen voice (not installed anymore)' });

  return (
    <>
      <Cards
        label="Voice output"
        value={tts.provider}
        cards={PROVIDERS}
        onChange={(provider) => saveSettingsPatch({ voice: { tts: { provider } } })}
      />
      {tts.provider === 'fal' && (
        <Row label="Voice" description="These voices speak Czech with an English accent; pick a system voice for a native Czech one.">
          <Select
            label="Voice"
            value={tts.falVoice ?? 'Rachel'}
            choices={FAL_VOICES.map((name) => ({ value: name, label: name }))}
            onChange={(falVoice) => saveSettingsPatch({ voice: { tts: { falVoice } } })}
          />
        </Row>
      )}
      {tts.provider === 'elevenlabs' && <ElevenLabsVoice />}
      {tts.provider === 'system' && (
        <Row
          label="System voice"
          description={
            voicesError
              ? `Couldn't list system voices: ${voicesError}`
              : voices === null
                ? 'Looking for voices…'
                : voices.length
                  ? `${voices.length} voice${voices.length === 1 ? '' : 's'} installed on this PC`
                  : 'No system voices found'
          }
        >
          {voicesError ? (
            <button type="button" className="ghost-button" onClick={loadVoices}>
              Try again
            </button>
          ) : (
            <Select
              label="System voice"
              value={tts.systemVoice ?? DEFAULT}
              choices={systemChoices}
              onChange={(id) => saveSettingsPatch({ voice: { tts: { systemVoice: id === DEFAULT ? null : id } } })}
            />
          )}
        </Row>
      )}
      {tts.provider === 'system' && voices && voices.length > 0 && !voices.some((v) => (v.language ?? '').toLowerCase().startsWith('cs')) && (
        <p className="field-note">For a native Czech voice, install a Czech voice for the system speech engine, then restart Orvo.</p>
      )}
      <Row label="Speed" description={`${rate.value.toFixed(2)}×`}>
        <input
          type="range"
          aria-label="Speed"
          min={0.5}
          max={2}
          step={0.05}
          value={rate.value}
          onChange={(event) => rate.onChange(Number(event.target.value))}
          onBlur={rate.flush}
        />
      </Row>
      <Row label="Volume" description={`${Math.round(volume.value * 100)} %`}>
        <input
          type="range"
          aria-label="Volume"
          min={0}
          max={1}
          step={0.05}
          value={volume.value}
          onChange={(event) => volume.onChange(Number(event.target.value))}
          onBlur={volume.flush}
        />
      </Row>
      <Row label="Test voice">
        <button type="button" className="ghost-button" onClick={() => void test()}>
          {playing ? 'Stop' : 'Test voice'}
        </button>
      </Row>
    </>
  );
}

function DownloadProgress({ label, starting = 'Starting the download…' }: { label: string; starting?: string }) {
  const downloads = useSpeechModels((s) => s.downloads);
  const shown = shownDownload(downloads);
  if (!shown) return <p className="field-note">{starting}</p>;
  const fraction = shown.total ? Math.min(1, shown.received / shown.total) : null;
  return (
    <div className="voice-download" aria-live="polite">
      <div>{shown.label || `Downloading ${label}…`}</div>
      <div className="field-note">
        {shown.total ? `${formatBytes(shown.received)} of ${formatBytes(shown.total)}` : formatBytes(shown.received)}
      </div>
      <progress aria-label="Download progress" {...(fraction === null ? {} : { value: fraction, max: 1 })} />
      <div className="field-note">You can keep using Orvo — this continues in the background.</div>
    </div>
  );
}

function SpeechRecognition() {
  const stt = useSettings((s) => s.settings.voice.stt);
  const silenceMs = useSettings((s) => s.settings.voice.silenceMs);
  const { status, error, installing, installError, load, install } = useSpeechModels();
  const hasKey = useElevenLabsKey((s) => s.entry?.hasSecret === true);
  const silence = useDeferredField(silenceMs, (next) => saveSettingsPatch({ voice: { silenceMs: Math.round(next) } }), 300);
  useEffect(() => {
    followDownloads();
    void load();
  }, []);

  const choice = recognitionChoice(stt);
  const model = (id: string) => status?.models.find((m) => m.id === id);
  const unavailable = status !== null && !status.runtimeAvailable;
  const sizeOf = (id: string) => {
    if (unavailable) return 'Not available on Linux yet.';
    const m = model(id);
    return m ? (m.installed ? 'Ready' : formatMb(m.sizeMb)) : '';
  };
  const cards = [
    {
      value: 'parakeet',
      label: 'Offline · Parakeet v3',
      ...(model('parakeet-v3')?.recommended ? { badge: 'Recommended' } : {}),
      description: `Fast, private, understands Czech and English automatically. ${sizeOf('parakeet-v3')}`.trim(),
    },
    { value: 'whisper-turbo', label: 'Offline · Whisper large-v3-turbo', description: `Most accurate offline, but takes several seconds per sentence. ${sizeOf('large-v3-turbo')}`.trim() },
    ...(choice.startsWith('model:')
      ? [{ value: choice, label: `Offline · ${MODEL_LABELS[stt.whisperModel] ?? stt.whisperModel}`, description: sizeOf(stt.whisperModel) }]
      : []),
    { value: 'fal', label: 'Orvo cloud', description: 'The recording is sent for recognition, paid from your Orvo credits.' },
    { value: 'elevenlabs', label: 'ElevenLabs · cloud', description: 'Uses your ElevenLabs API key.', ...(hasKey ? {} : { badge: 'Needs key' }) },
  ];
  const local = stt.provider === 'whisper';
  const label = MODEL_LABELS[stt.whisperModel] ?? stt.whisperModel;
  const chosen = model(stt.whisperModel);
  const missing = local && status !== null && !unavailable && (!status.binaryInstalled || !chosen?.installed);

  const download = async () => {
    if (await install(stt.whisperModel)) toast.success(`${label} is ready`, { description: 'Speech recognition now works offline.' });
  };

  return (
    <>
      <Cards label="Speech recognition" value={choice} cards={cards} onChange={(next) => saveSettingsPatch({ voice: { stt: recognitionPatch(next) } })} />
      {error && local && (
        <Row label="Couldn't check the offline models" description={error}>
          <button type="button" className="ghost-button" onClick={() => void load(true)}>
            Try again
          </button>
        </Row>
      )}
      {stt.provider === 'elevenlabs' && !hasKey && (
        <Row label="Add your ElevenLabs key" description="Recognition with ElevenLabs needs your API key; add it under Voice output → Natural voice.">
          <span />
        </Row>
      )}
      {local && unavailable && (
        <Row label="Offline recognition isn't available here" description={OFFLINE_UNAVAILABLE}>
          <button type="button" className="primary-button" onClick={() => saveSettingsPatch({ voice: { stt: { provider: 'fal' } } })}>
            Use Orvo cloud
          </button>
        </Row>
      )}
      {installing !== null && <DownloadProgress label={MODEL_LABELS[installing] ?? installing} />}
      {missing && installing === null && (
        <Row
          label={installError ? "The download didn't finish" : `${label} isn't downloaded yet`}
          description={
            installError ??
            `${chosen ? formatMb(chosen.sizeMb) : 'A one-time download'}${status?.binaryInstalled ? '' : ', plus the small speech runtime'}. After that, recognition works without internet.`
          }
        >
          <button type="button" className="primary-button" onClick={() => void download()}>
            {installError ? 'Try again' : 'Download'}
          </button>
        </Row>
      )}
      <Row
        label="Language"
        description={
          local && stt.whisperModel !== 'parakeet-v3' && stt.language === 'auto'
            ? 'Whisper is more accurate when you pick the language you speak.'
            : 'Auto detects Czech or English as you speak.'
        }
      >
        <Segmented
          label="Recognition language"
          value={stt.language}
          choices={[
            { value: 'auto', label: 'Auto' },
            { value: 'cs', label: 'Czech' },
            { value: 'en', label: 'English' },
          ]}
          onChange={(language) => saveSettingsPatch({ voice: { stt: { language } } })}
        />
      </Row>
      <Row label="Stop listening after" description={`${(silence.value / 1000).toFixed(1)} s of silence`}>
        <input
          type="range"
          aria-label="Stop listening after"
          min={500}
          max={3000}
          step={100}
          value={silence.value}
          onChange={(event) => silence.onChange(Number(event.target.value))}
          onBlur={silence.flush}
        />
      </Row>
    </>
  );
}

const SENSITIVITY: Record<string, string> = {
  low: 'Fewer false alarms in loud rooms.',
  medium: 'Balanced for most rooms.',
  high: 'Hears softer claps and quieter voices.',
};

const OFFLINE_UNAVAILABLE =
  "Orvo can't download the offline speech engine on Linux: none is published for it yet. Orvo cloud recognizes your speech instead.";

function WakeListenerStatus({ phrase }: { phrase: string }) {
  const voice = useSettings((s) => s.settings.voice);
  const phase = useVoiceTurn((s) => s.phase);
  const { installing, installError, install, load } = useSpeechModels();
  const parakeet = useSpeechModels((s) => s.status?.models.find((m) => m.id === 'parakeet-v3'));
  const offlineUnavailable = useSpeechModels((s) => s.status !== null && !s.status.runtimeAvailable);
  const mode = voice.wake.mode;
  const on = mode !== 'off';
  const { status, error, poll } = useWakeStatus(on, [mode, voice.wake.sensitivity, voice.enabled, voice.inputDevice, phase, installing].join('|'));
  useEffect(() => {
    if (on) void load();
  }, [on]);
  if (!on) return null;
  const line = wakeStatusLine({ app: isDesktopApp(), enabled: voice.enabled, mode, phrase, status, error, offlineUnavailable });
  const download = async () => {
    const done = await install('parakeet-v3');
    if (done) toast.success(`${phrase} is ready`, { description: 'Orvo now recognizes it on this PC.' });
    poll();
  };
  return (
    <>
      <Row label={line.title} description={line.description}>
        {line.clapInstead && (
          <button type="button" className="primary-button" onClick={() => saveSettingsPatch({ voice: { wake: { mode: 'clap' } } })}>
            Use a double clap
          </button>
        )}
        {line.needsModel && installing === null && (
          <button type="button" className="primary-button" onClick={() => void download()}>
            {installError ? 'Try again' : `Download · ${parakeet ? formatMb(parakeet.sizeMb) : formatMb(638)}`}
          </button>
        )}
      </Row>
      {line.needsModel && installing !== null && <DownloadProgress label="Parakeet v3" starting="Downloading the speech model…" />}
    </>
  );
}

function WakeWord() {
  const wake = useSettings((s) => s.settings.voice.wake);
  const phrase = wakePhraseLabel(wake.phrase);
  return (
    <>
      <Cards label="Wake word" value={wake.mode} cards={WAKE_MODES(phrase)} onChange={(mode) => saveSettingsPatch({ voice: { wake: { mode } } })} />
      <WakeListenerStatus phrase={phrase} />
      <Row label="Sensitivity" description={SENSITIVITY[wake.sensitivity]}>
        <Segmented
          label="Sensitivity"
          value={wake.sensitivity}
          choices={[
            { value: 'low', label: 'Low' },
            { value: 'medium', label: 'Medium' },
            { value: 'high', label: 'High' },
          ]}
          onChange={(sensitivity) => saveSettingsPatch({ voice: { wake: { sensitivity } } })}
        />
      </Row>
      <ToggleRow
        label="Wake sound"
        description="A short chime when Orvo starts listening."
        checked={wake.chime}
        onChange={(chime) => {
          saveSettingsPatch({ voice: { wake: { chime } } });
          if (chime) void speechPlayer().chime?.();
        }}
      />
    </>
  );
}

export function VoiceSettingsPanel() {
  const voice = useSettings((s) => s.settings.voice);
  const summon = useSettings((s) => s.settings.summonShortcut);
  useEffect(() => {
    void useElevenLabsKey.getState().load();
  }, []);
  return (
    <Panel id="voice" title="Voice" description="Talk to Orvo and hear it answer.">
      <ToggleRow
        label="Voice conversations"
        description={voice.enabled ? 'On — click the avatar to talk.' : 'Off — Orvo only uses text.'}
        checked={voice.enabled}
        onChange={(enabled) => saveSettingsPatch({ voice: { enabled } })}
      />
      <h3 className="settings-subhead">Voice output</h3>
      <VoiceOutput />
      <h3 className="settings-subhead">Speech recognition</h3>
      <SpeechRecognition />
      <h3 className="settings-subhead">Microphone and speaker</h3>
      <Microphone />
      <Speaker />
      <Row label="Speak replies aloud">
        <Segmented
          label="Speak replies aloud"
          value={voice.speakReplies}
          choices={[
            { value: 'voice', label: 'When I talk' },
            { value: 'always', label: 'Always' },
            { value: 'never', label: 'Never' },
          ]}
          onChange={(speakReplies) => saveSettingsPatch({ voice: { speakReplies } })}
        />
      </Row>
      <h3 className="settings-subhead">Wake word</h3>
      <WakeWord />
      <h3 className="settings-subhead">Talk shortcut</h3>
      <Row label="Talk to Orvo" description="Brings Orvo up, ready to listen.">
        <ShortcutRecorder label="Talk to Orvo" value={summon} onChange={(summonShortcut) => saveSettingsPatch({ summonShortcut })} />
      </Row>
    </Panel>
  );
}
