// The research runtime: its state, its set-up and the set-up's output.
import { useCallback, useState } from 'react';
import { errorMessage, invoke } from '../../../ipc';
import { toast } from '../../../stores/toasts';
import { focusTarget } from '../../focus';
import { useKeyedLoader } from '../../useKeyedLoader';
import type { RuntimeStatus } from '../../types';
import { useLab } from '../../useLab';
import { Fact } from './connectorParts';

/** The check after a restart found the last set-up unfinished: setting up again is what mends it. */
export function lastSetupFailed(runtime: Pick<RuntimeStatus, 'state' | 'detail'> | null | undefined): boolean {
  return runtime?.state === 'error' && (runtime.detail ?? '').startsWith('The last set-up failed');
}

// A set-up failure's text leads with the line that says what went wrong; the tool's full output follows it.
export function splitRuntimeDetail(detail: string | null | undefined): { headline: string; rest: string } {
  const text = (detail ?? '').trim();
  const feed = text.indexOf('\n');
  if (feed < 0) return { headline: text, rest: '' };
  return { headline: text.slice(0, feed).trim(), rest: text.slice(feed + 1).trim() };
}

function RuntimeDetail({ detail, className }: { detail: string | null | undefined; className: string }) {
  const { headline, rest } = splitRuntimeDetail(detail);
  if (!headline) return null;
  return (
    <>
      <p className={`${className} lab-runtime-headline`}>{headline}</p>
      {rest && (
        <details className="lab-runtime-output">
          <summary>Full output</summary>
          <pre className="lab-code">{rest}</pre>
        </details>
      )}
    </>
  );
}

export function RuntimeCard() {
  const runtime = useLab((s) => s.runtime);
  const [settingUp, setSettingUp] = useState(false);
  const [checking, setChecking] = useState(false);
  const fetch = useCallback(async () => {
    const answer = await invoke('lab_runtime_status');
    useLab.getState().setRuntime(answer);
    return answer;
  }, []);
  useKeyedLoader('runtime', fetch);
  const state = runtime?.state;
  const provisioning = state === 'provisioning' || settingUp;
  const setup = async () => {
    setSettingUp(true);
    try {
      const answer = await invoke('lab_runtime_setup');
      useLab.getState().setRuntime(answer);
      if (answer.state === 'ready') toast.success('Research runtime is ready');
      else toast.error("The research runtime isn't ready", { description: splitRuntimeDetail(answer.detail).headline || undefined });
    } catch (failure) {
      toast.error("Couldn't set up the research runtime", { description: errorMessage(failure) });
      void fetch().catch(() => {});
    } finally {
      setSettingUp(false);
    }
  };
  const check = async () => {
    setChecking(true);
    try {
      await fetch();
    } catch (failure) {
      toast.error("Couldn't check the research runtime", { description: errorMessage(failure) });
    } finally {
      setChecking(false);
    }
  };
  const setupFailed = lastSetupFailed(runtime);
  const label =
    state === 'ready'
      ? 'Ready'
      : state === 'missing'
        ? 'Not set up'
        : state === 'provisioning'
          ? 'Setting up'
          : setupFailed
            ? 'Set-up failed'
            : state === 'error'
              ? 'Error'
              : (state ?? 'Unknown');
  return (
    <div className="lab-card" {...focusTarget('runtime')}>
      <div className="lab-card-head">
        <h3>Research runtime</h3>
        <span className={`lab-badge state-${state ?? 'unknown'}`}>{label}</span>
      </div>
      {state === 'ready' && runtime && (
        <>
          <Fact label="Python" value={runtime.pythonVersion ?? '—'} />
          <Fact label="Lab code" value={runtime.codeVersion ?? '—'} />
          <Fact label="Installed with" value={runtime.method ?? '—'} />
          <Fact
            label="Workers"
            value={runtime.workers?.length ? runtime.workers.map((w) => `${w.pool} ${w.busy}/${w.running}`).join(' · ') : 'Start on demand'}
          />
          <div className="lab-code">{runtime.pythonPath}</div>
        </>
      )}
      {provisioning && <p className="lab-dim">{runtime?.detail || 'Creating the Python environment and installing packages…'}</p>}
      {!provisioning && state === 'missing' &&
        (runtime?.detail ? (
          <RuntimeDetail detail={runtime.detail} className="lab-dim" />
        ) : (
          <p className="lab-dim">Not set up yet. Orvo can create it for you (with uv when available, otherwise python -m venv).</p>
        ))}
      {!provisioning && state === 'error' && <RuntimeDetail detail={runtime?.detail} className="lab-error-text" />}
      <div className="lab-header-actions">
        {state !== 'ready' && (
          <button className="primary-button small" disabled={!runtime || provisioning} onClick={() => void setup()}>
            {provisioning ? 'Setting up…' : state === 'error' ? 'Try setup again' : 'Set up research runtime'}
          </button>
        )}
        <button className="ghost-button small" disabled={provisioning || checking} onClick={() => void check()}>
          Check again
        </button>
      </div>
    </div>
  );
}
