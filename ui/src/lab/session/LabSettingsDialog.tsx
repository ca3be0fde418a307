// The lab settings dialog: model and effort, per-agent overrides, capacity, permissions, billing and the
// Massive plan. Every change shows at once and is saved as a patch of the changed keys; only the newest
// save's answer counts, and a failed save puts back the last confirmed settings.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ConfirmDialog, Modal } from '../../app/Dialog';
import { errorMessage } from '../../ipc';
import { toast } from '../../stores/toasts';
import { closeLabSettings, saveLabSettings, useLab, useLabSettingsDialog } from '../useLab';
import type { AgentInfo, LabSettings, LabSettingsPatch } from '../types';
import { CHIEF_ID, clampInt, digitsOnly, EFFORT_LABELS, EFFORTS, modelChoices, modelLabel, withOverride } from './settingsModel';

/** A settings row: its label with an optional hint, and the control. */
function Row({ label, hint, children }: { label: string; hint?: ReactNode; children: ReactNode }) {
  return (
    <label className="lab-form-row">
      <span>
        {label}
        {hint && <span className="lab-faint lab-hint">{hint}</span>}
      </span>
      {children}
    </label>
  );
}

function Switch({ label, checked, disabled, onChange, hint }: { label: string; checked: boolean; disabled?: boolean; onChange: (on: boolean) => void; hint?: ReactNode }) {
  return (
    <Row label={label} hint={hint}>
      <input type="checkbox" role="switch" aria-label={label} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
    </Row>
  );
}

/** A whole-number field: digits only, committed on Enter or leaving, restored on Escape or when empty. */
export function NumberField({ label, value, min, max, onCommit, hint }: { label: string; value: number; min: number; max: number; onCommit: (n: number) => void; hint?: string }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    if (text === '') {
      setText(String(value));
      return;
    }
    const n = clampInt(Number(text), min, max);
    setText(String(n));
    if (n !== value) onCommit(n);
  };
  return (
    <Row label={label} hint={hint}>
      <input
        className="text-input lab-number"
        inputMode="numeric"
        aria-label={label}
        value={text}
        onChange={(e) => setText(digitsOnly(e.target.value))}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
          else if (e.key === 'Escape') {
            e.stopPropagation();
            setText(String(value));
          }
        }}
      />
    </Row>
  );
}

function Choice({ label, value, options, onChange }: { label: string; value: string; options: { id: string; label: string }[]; onChange: (id: string) => void }) {
  return (
    <Row label={label}>
      <select className="text-input lab-select" aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map((o) => (
          <option key={o.id} value={o.id}>
            {o.label}
          </option>
        ))}
      </select>
    </Row>
  );
}

function AgentRow({ agent, settings, change }: { agent: AgentInfo; settings: LabSettings; change: (patch: LabSettingsPatch) => void }) {
  const override = settings.agentOverrides?.[agent.id] ?? {};
  const chief = agent.id === CHIEF_ID;
  const enabled = override.enabled ?? agent.enabled ?? true;
  const set = (c: Parameters<typeof withOverride>[2]) => change({ agentOverrides: withOverride(settings.agentOverrides ?? {}, agent, c) });
  const DEFAULT = '';
  return (
    <div className="lab-agent-override" data-agent-id={agent.id}>
      <div>
        <strong>{agent.name}</strong> <span className="lab-dim">{agent.title}</span>
      </div>
      <select
        className="text-input lab-select"
        aria-label={`Model for ${agent.name}`}
        value={override.model ?? DEFAULT}
        onChange={(e) => set({ model: e.target.value || null })}
      >
        <option value={DEFAULT}>Default · {modelLabel(settings.model)}</option>
        {modelChoices(override.model).map((m) => (
          <option key={m.id} value={m.id}>
            {m.label}
          </option>
        ))}
      </select>
      <select
        className="text-input lab-select"
        aria-label={`Effort for ${agent.name}`}
        value={override.effort ?? DEFAULT}
        onChange={(e) => set({ effort: e.target.value || null })}
      >
        <option value={DEFAULT}>Default · {EFFORT_LABELS[settings.effort] ?? settings.effort}</option>
        {EFFORTS.map(([id, label]) => (
          <option key={id} value={id}>
            {label}
          </option>
        ))}
      </select>
      <input
        type="checkbox"
        role="switch"
        aria-label={`${agent.name} enabled`}
        title={chief ? 'The chief runs every session' : undefined}
        checked={chief ? true : enabled}
        disabled={chief}
        onChange={(e) => set({ enabled: e.target.checked })}
      />
      {chief && <span className="lab-faint">The chief runs every session</span>}
    </div>
  );
}

function Body() {
  const snapshotSettings = useLab((s) => s.snapshot?.settings ?? null);
  const agents = useLab((s) => s.agents);
  const storeError = useLab((s) => s.error);
  const [local, setLocal] = useState<LabSettings | null>(snapshotSettings);
  const confirmed = useRef<LabSettings | null>(snapshotSettings);
  const inFlight = useRef(0);
  const seq = useRef(0);
  const [askApi, setAskApi] = useState(false);
  const [planText, setPlanText] = useState(snapshotSettings?.massivePlan ?? '');

  useEffect(() => {
    if (inFlight.current === 0 && snapshotSettings) {
      setLocal(snapshotSettings);
      confirmed.current = snapshotSettings;
      setPlanText(snapshotSettings.massivePlan ?? '');
    }
  }, [snapshotSettings]);

  if (!local) {
    return <p className="lab-dim">The lab settings aren't available{storeError ? ` (${storeError})` : ''}</p>;
  }

  const change = (patch: LabSettingsPatch) => {
    setLocal((s) => (s ? { ...s, ...patch } : s));
    const mine = ++seq.current;
    inFlight.current += 1;
    saveLabSettings(patch).then(
      (answer) => {
        inFlight.current -= 1;
        if (mine !== seq.current) return;
        confirmed.current = answer;
        setLocal(answer);
      },
      (failure: unknown) => {
        inFlight.current -= 1;
        if (mine !== seq.current) return;
        setLocal(confirmed.current);
        setPlanText(confirmed.current?.massivePlan ?? '');
        toast.error("Couldn't save the lab settings", { description: errorMessage(failure) });
      },
    );
  };

  const customised = Object.keys(local.agentOverrides ?? {}).length;
  return (
    <div className="lab-settings">
      <section>
        <h4>Model</h4>
        <Choice label="Model" value={local.model} options={modelChoices(local.model)} onChange={(model) => change({ model })} />
        <Choice label="Default effort" value={local.effort} options={EFFORTS.map(([id, label]) => ({ id, label }))} onChange={(effort) => change({ effort })} />
        <p className="lab-faint">
          If a model becomes unavailable, the session waits for you to choose another one here — Orvo never switches to a weaker model on its own, and every change is visible.
        </p>
      </section>
      <section>
        <div className="lab-card-head">
          <h4>Agents</h4>
          <span className="lab-dim">Per-agent overrides · {customised > 0 ? `${customised} customised` : 'none'}</span>
        </div>
        {agents.length === 0 ? <p className="lab-dim">No agents are loaded.</p> : agents.map((a) => <AgentRow key={a.id} agent={a} settings={local} change={change} />)}
      </section>
      <section>
        <h4>Capacity</h4>
        <Choice
          label="Agents at the same time"
          value={String(clampInt(local.maxParallelAgents, 1, 4))}
          options={[1, 2, 3, 4].map((n) => ({ id: String(n), label: String(n) }))}
          onChange={(v) => change({ maxParallelAgents: Number(v) })}
        />
        <Choice
          label="Compute workers"
          value={String(clampInt(local.maxParallelCompute, 1, 4))}
          options={[1, 2, 3, 4].map((n) => ({ id: String(n), label: String(n) }))}
          onChange={(v) => change({ maxParallelCompute: Number(v) })}
        />
        <NumberField
          label="Tasks per cycle"
          value={local.maxTasksPerCycle}
          min={1}
          max={14}
          hint="The most the chief can plan in one research cycle (1–14)."
          onCommit={(maxTasksPerCycle) => change({ maxTasksPerCycle })}
        />
      </section>
      <section>
        <h4>Permissions</h4>
        <Switch label="Web research" checked={local.allowWeb} onChange={(allowWeb) => change({ allowWeb })} />
        <Switch
          label="Custom analysis code"
          checked={local.allowCustomCode}
          hint="Agents may run restricted Python analysis in a separate process — allow-listed imports, 60 s timeout, no API keys. Defence in depth, not a security boundary."
          onChange={(allowCustomCode) => change({ allowCustomCode })}
        />
        <Switch label="Resume after a restart" checked={local.autoResume} onChange={(autoResume) => change({ autoResume })} />
      </section>
      <section>
        <h4>Billing</h4>
        <Switch
          label="Allow API-key mode"
          checked={local.allowApiMode}
          onChange={(on) => {
            if (on) setAskApi(true);
            else change({ allowApiMode: false });
          }}
        />
      </section>
      <section>
        <h4>Massive plan</h4>
        <label className="lab-form-row">
          <span>Plan</span>
          <input
            className="text-input"
            aria-label="Plan"
            value={planText}
            onChange={(e) => setPlanText(e.target.value)}
            onBlur={() => {
              const text = planText.trim();
              if (!text) setPlanText(local.massivePlan ?? '');
              else if (text !== local.massivePlan) change({ massivePlan: text });
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') e.currentTarget.blur();
            }}
          />
        </label>
        <NumberField
          label="Requests per minute"
          value={local.massiveRequestsPerMinute}
          min={1}
          max={1000}
          onCommit={(massiveRequestsPerMinute) => change({ massiveRequestsPerMinute })}
        />
      </section>
      {askApi && (
        <ConfirmDialog
          title="Allow sessions on your API key?"
          description="With this on, a session started while Orvo is connected to Claude with an API key starts without a further question, and every such session is billed per token to that key."
          confirmLabel="Allow API-key mode"
          onConfirm={() => {
            setAskApi(false);
            change({ allowApiMode: true });
          }}
          onCancel={() => setAskApi(false)}
        />
      )}
    </div>
  );
}

export function LabSettingsDialog() {
  const open = useLabSettingsDialog((s) => s.open);
  if (!open) return null;
  return (
    <Modal title="Lab settings" onClose={closeLabSettings} wide footer={<button className="primary-button" onClick={closeLabSettings}>Done</button>}>
      <p className="lab-dim">How the research agents run. Changes apply to the next agent runs.</p>
      <Body />
    </Modal>
  );
}
