// The voice panel's microphone and speaker rows: the microphone list with its test, and the speaker choice
// where the browser can route audio.
import { useEffect, useRef, useState } from 'react';
import { errorMessage, EVENTS, invoke, isDesktopApp, subscribe } from '../ipc';
import { useSettings } from '../stores/settings';
import { levelToUnit } from '../voice/levelMeter';
import { canRouteAudio } from '../voice/samplePreview';
import { Row, Select, type Choice } from './controls';
import { saveSettingsPatch } from './panelHelpers';

const DEFAULT = '__default__';
export const MIC_TEST_MS = 12_000;

/** One step of the test's bar: up to a louder level at once, otherwise a slow decay towards the new one. */
export function micTestStep(previous: number, rms: number): number {
  const level = levelToUnit(Math.max(rms, 0.00001), [-60, 0]);
  return level > previous ? level : previous * 0.8 + level * 0.2;
}

type TestPhase = 'idle' | 'starting' | 'live';

function MicrophoneTest({ device }: { device: string | null }) {
  const [phase, setPhase] = useState<TestPhase>('idle');
  const [level, setLevel] = useState(0);
  const [heard, setHeard] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const attempt = useRef(0);
  const live = useRef<{ attempt: number; timer: ReturnType<typeof setTimeout>; off: (() => void)[] } | null>(null);

  const stop = () => {
    attempt.current++;
    const running = live.current;
    live.current = null;
    setPhase('idle');
    if (!running) return;
    clearTimeout(running.timer);
    for (const off of running.off) off();
    invoke('voice_capture_cancel').catch(() => {});
  };

  const start = async () => {
    const mine = ++attempt.current;
    setPhase('starting');
    setFailure(null);
    setHeard(false);
    setLevel(0);
    try {
      await invoke('voice_capture_start', { device, silenceMs: MIC_TEST_MS, maxMs: MIC_TEST_MS });
    } catch (error) {
      if (attempt.current === mine) {
        setPhase('idle');
        setFailure(errorMessage(error));
      }
      return;
    }
    if (attempt.current !== mine) {
      // Stopped or left while the microphone opened.
      invoke('voice_capture_cancel').catch(() => {});
      return;
    }
    const off = [
      subscribe<{ rms?: number; speaking?: boolean }>(EVENTS.voiceLevel, (event) => {
        if (live.current?.attempt !== mine) return;
        if (typeof event?.rms === 'number') setLevel((previous) => micTestStep(previous, event.rms!));
        if (event?.speaking === true) setHeard(true);
      }),
      subscribe(EVENTS.voiceAutostop, () => {
        if (live.current?.attempt === mine) stop();
      }),
    ];
    live.current = { attempt: mine, timer: setTimeout(stop, MIC_TEST_MS), off };
    setPhase('live');
  };

  // A different microphone, or leaving the panel, ends the test.
  useEffect(() => stop, [device]);

  return (
    <Row
      label="Test your microphone"
      description={
        failure ?? (phase === 'live' ? (heard ? 'Sounds good — Orvo can hear you.' : 'Listening… say something.') : 'Say a few words and watch the bar.')
      }
    >
      {phase === 'live' && (
        <div className={`mic-test-bar${heard ? ' heard' : ''}`} role="meter" aria-label="Microphone level" aria-valuemin={0} aria-valuemax={1} aria-valuenow={Number(level.toFixed(2))}>
          <div className="mic-test-fill" style={{ width: `${Math.round(level * 100)}%` }} />
        </div>
      )}
      <button type="button" className="ghost-button" disabled={phase === 'starting' || !isDesktopApp()} onClick={() => (phase === 'live' ? stop() : void start())}>
        {phase === 'live' ? 'Stop' : 'Test'}
      </button>
    </Row>
  );
}

export function Microphone() {
  const device = useSettings((s) => s.settings.voice.inputDevice);
  const [devices, setDevices] = useState<{ name: string; isDefault: boolean }[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const refresh = () => {
    if (!isDesktopApp()) return;
    setFailure(null);
    invoke('audio_input_devices').then(
      (list) => setDevices(Array.isArray(list) ? (list as { name: string; isDefault: boolean }[]) : []),
      (error: unknown) => setFailure(errorMessage(error)),
    );
  };
  useEffect(refresh, []);
  const choices: Choice<string>[] = [{ value: DEFAULT, label: 'System default' }];
  for (const d of devices ?? []) choices.push({ value: d.name, label: d.isDefault ? `${d.name} (current system default)` : d.name });
  if (device && devices && !devices.some((d) => d.name === device)) choices.push({ value: device, label: `${device} (not connected right now)` });
  return (
    <>
      <Row
        label="Microphone"
        description={failure ? `Couldn't list microphones: ${failure}` : devices && devices.length === 0 ? 'No microphone found. Plug one in, then refresh.' : undefined}
      >
        <Select
          label="Microphone"
          value={device ?? DEFAULT}
          choices={choices}
          onChange={(name) => saveSettingsPatch({ voice: { inputDevice: name === DEFAULT ? null : name } })}
        />
        <button type="button" className="ghost-button" onClick={refresh}>
          Refresh
        </button>
      </Row>
      <MicrophoneTest device={device} />
    </>
  );
}

interface OutputDevice {
  deviceId: string;
  label: string;
}

/** The speaker choices: the default, each device ("Speaker {n}" without a label), and a stored one that is gone. */
export function speakerChoices(devices: readonly OutputDevice[], stored: string | null): Choice<string>[] {
  const choices: Choice<string>[] = [{ value: DEFAULT, label: 'System default' }];
  devices.forEach((d, i) => choices.push({ value: d.deviceId, label: d.label || `Speaker ${i + 1}` }));
  if (stored && !devices.some((d) => d.deviceId === stored)) choices.push({ value: stored, label: 'Previously chosen speaker (not connected right now)' });
  return choices;
}

function listsDevices(): boolean {
  return typeof navigator !== 'undefined' && typeof navigator.mediaDevices?.enumerateDevices === 'function';
}

export function Speaker() {
  const stored = useSettings((s) => s.settings.voice.outputDevice);
  const [devices, setDevices] = useState<OutputDevice[] | null>(null);
  const routable = listsDevices() && canRouteAudio();

  useEffect(() => {
    if (!routable) return;
    let gone = false;
    const read = () => {
      navigator.mediaDevices.enumerateDevices().then(
        (all) => {
          if (gone) return;
          setDevices(
            all
              .filter((d) => d.kind === 'audiooutput' && d.deviceId !== 'default' && d.deviceId !== 'communications')
              .map((d) => ({ deviceId: d.deviceId, label: d.label })),
          );
        },
        () => !gone && setDevices([]),
      );
    };
    read();
    navigator.mediaDevices.addEventListener?.('devicechange', read);
    return () => {
      gone = true;
      navigator.mediaDevices.removeEventListener?.('devicechange', read);
    };
  }, [routable]);

  if (!routable) {
    return (
      <Row label="Speaker">
        <span className="field-note">Orvo plays through the system default speaker.</span>
      </Row>
    );
  }
  const unnamed = (devices ?? []).some((d) => !d.label);
  return (
    <Row label="Speaker" description={unnamed ? 'Speaker names appear once Orvo has used audio.' : undefined}>
      <Select
        label="Speaker"
        value={stored ?? DEFAULT}
        choices={speakerChoices(devices ?? [], stored)}
        onChange={(id) => saveSettingsPatch({ voice: { outputDevice: id === DEFAULT ? null : id } })}
      />
    </Row>
  );
}
