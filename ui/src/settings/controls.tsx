// Form pieces the settings panels are made of.
import type { ReactNode } from 'react';

export function Panel({ id, title, description, children }: { id: string; title: string; description?: string; children: ReactNode }) {
  return (
    <section className="settings-panel" id={`settings-${id}`} aria-label={title}>
      <header className="settings-panel-header">
        <h2>{title}</h2>
        {description && <p>{description}</p>}
      </header>
      <div className="settings-card">{children}</div>
    </section>
  );
}

export function Row({ label, description, children, disabled }: { label: string; description?: ReactNode; children: ReactNode; disabled?: boolean }) {
  return (
    <div className={`settings-row${disabled ? ' disabled' : ''}`}>
      <div className="settings-row-text">
        <div className="settings-row-label">{label}</div>
        {description && <div className="settings-row-description">{description}</div>}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

export function Toggle({ label, checked, onChange, disabled }: { label: string; checked: boolean; onChange: (next: boolean) => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      className="toggle"
      aria-label={label}
      aria-checked={checked}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span className="toggle-knob" />
    </button>
  );
}

export function ToggleRow(props: { label: string; description?: ReactNode; checked: boolean; onChange: (next: boolean) => void; disabled?: boolean }) {
  return (
    <Row label={props.label} description={props.description} disabled={props.disabled}>
      <Toggle label={props.label} checked={props.checked} onChange={props.onChange} disabled={props.disabled} />
    </Row>
  );
}

export interface Choice<T extends string | number> {
  value: T;
  label: string;
}

export function Segmented<T extends string | number>({ label, value, choices, onChange }: { label: string; value: T; choices: Choice<T>[]; onChange: (next: T) => void }) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {choices.map((choice) => (
        <button
          type="button"
          key={String(choice.value)}
          role="radio"
          aria-checked={choice.value === value}
          className="segment"
          onClick={() => choice.value !== value && onChange(choice.value)}
        >
          {choice.label}
        </button>
      ))}
    </div>
  );
}

export function Select<T extends string | number>({ label, value, choices, onChange, disabled }: { label: string; value: T; choices: Choice<T>[]; onChange: (next: T) => void; disabled?: boolean }) {
  return (
    <select
      className="select"
      aria-label={label}
      disabled={disabled}
      value={String(value)}
      onChange={(event) => {
        const picked = choices.find((choice) => String(choice.value) === event.target.value);
        if (picked) onChange(picked.value);
      }}
    >
      {choices.map((choice) => (
        <option key={String(choice.value)} value={String(choice.value)}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}
