// The Strategies section: the strategy builder with every version, its rules by step, where each
// rule came from, what changed between versions and what removing each component costs.
import { Fragment, useEffect, useMemo, useState } from 'react';
import { Markdown } from '../../chat/Markdown';
import { invoke } from '../../ipc';
import { backtestResults } from '../backtestCache';
import type { Backtest, Strategy, StrategyDetail, StrategyVersion } from '../backtestTypes';
import { focusTarget, useFocusHighlight } from '../focus';
import { formatTime, plural } from '../format';
import { RecordLink, RecordOpenContext } from '../RecordLink';
import {
  ENTRY_SENTENCES,
  SPEC_STEPS,
  ablationSource,
  componentStep,
  strategyStatus,
  nonDefaultZoneParams,
  orderAblation,
  specChanges,
  specValue,
  stepProvenance,
  unmappedKeys,
} from '../strategyModel';
import { useKeyedLoader } from '../useKeyedLoader';
import { useAgentName, useChangeCount } from '../useLab';
import { AblationTable } from './BacktestReport';
import type { SectionProps } from './sectionProps';
import './sections.css';

const byUpdate = (list: Strategy[]) => [...list].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));

function StrategyRow({ strategy, selected, onSelect }: { strategy: Strategy; selected: boolean; onSelect: () => void }) {
  const author = useAgentName(strategy.createdBy);
  const [label, hint] = strategyStatus(strategy);
  return (
    <button type="button" className={`lab-row${selected ? ' selected' : ''}`} onClick={onSelect} aria-pressed={selected} {...focusTarget(strategy.id)}>
      <span className="lab-row-title">{strategy.name}</span>
      <span className="lab-id">{strategy.id}</span>
      <span className="lab-dim">{author}</span>
      <span className="lab-badge" title={hint ?? undefined}>
        {label}
      </span>
      <span>v{strategy.currentVersion}</span>
      <span className="lab-dim">Holdout {strategy.holdoutReady ? 'Ready' : '—'}</span>
      <span className="lab-dim">{strategy.bestBacktestId ?? '—'}</span>
      <span className="lab-dim">{formatTime(strategy.updatedAt)}</span>
    </button>
  );
}

// A long list value (fifty symbols) breaks after its commas to stay inside the card.
function Breakable({ text }: { text: string }) {
  const pieces = text.split(',');
  return (
    <>
      {pieces.map((piece, i) => (
        <Fragment key={i}>
          {piece}
          {i < pieces.length - 1 && (
            <>
              ,<wbr />
            </>
          )}
        </Fragment>
      ))}
    </>
  );
}

function StepPart({ step, value }: { step: string; value: unknown }) {
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    const entries = Object.entries(value as Record<string, unknown>);
    const shown = step === 'zones' && typeof (value as { params?: unknown }).params === 'object'
      ? entries.flatMap(([k, v]) => (k === 'params' ? nonDefaultZoneParams(v as Record<string, unknown>).map(([pk, pv]) => [`params.${pk}`, pv] as [string, unknown]) : [[k, v] as [string, unknown]]))
      : entries;
    return (
      <ul className="lab-spec-values">
        {shown.map(([key, v]) => (
          <li key={key}>
            {step === 'entry' && key === 'type' && typeof v === 'string' && ENTRY_SENTENCES[v] && <div>{ENTRY_SENTENCES[v]}</div>}
            <code>
              {key} = <Breakable text={specValue(v)} />
            </code>
          </li>
        ))}
      </ul>
    );
  }
  if (Array.isArray(value)) {
    return (
      <ul className="lab-spec-values">
        {value.map((item, i) => (
          <li key={i}>
            <code>
              <Breakable text={specValue(item)} />
            </code>
          </li>
        ))}
      </ul>
    );
  }
  return <code>{specValue(value)}</code>;
}

function ProvenanceList({ step, version, versions }: { step: string; version: StrategyVersion; versions: StrategyVersion[] }) {
  const entries = stepProvenance(step, version, versions);
  if (entries.length === 0) return null;
  return (
    <ul className="lab-provenance">
      {entries.map(({ entry, fromVersion }, i) => (
        <li key={i}>
          <b>{entry.component}</b>
          {entry.rule && ` — ${entry.rule}`}
          {entry.source && (
            <>
              {' '}
              from <RecordLink id={entry.source} />
            </>
          )}
          {fromVersion !== undefined && <span className="lab-dim"> (from v{fromVersion})</span>}
          {entry.why && <div className="lab-dim">{entry.why}</div>}
        </li>
      ))}
    </ul>
  );
}

function SpecSteps({ version, versions }: { version: StrategyVersion; versions: StrategyVersion[] }) {
  const spec = version.spec ?? {};
  const others = unmappedKeys(spec);
  const orphanProvenance = version.provenance.filter((p) => componentStep(p.component, spec) === null);
  return (
    <ol className="lab-steps">
      {SPEC_STEPS.map(([key, label, empty]) => (
        <li key={key} className="lab-step" data-step={key}>
          <h4>{label}</h4>
          {spec[key] === undefined || spec[key] === null ? <p className="lab-dim">{empty}</p> : <StepPart step={key} value={spec[key]} />}
          <ProvenanceList step={key} version={version} versions={versions} />
        </li>
      ))}
      <li className="lab-step" data-step="costs">
        <h4>Execution costs</h4>
        {spec.costs === undefined || spec.costs === null ? <p className="lab-dim">No cost section in this spec.</p> : <StepPart step="costs" value={spec.costs} />}
        <ProvenanceList step="costs" version={version} versions={versions} />
      </li>
      {(others.length > 0 || orphanProvenance.length > 0) && (
        <li className="lab-step">
          <h4>Not mapped to a step</h4>
          {others.map((key) => (
            <div key={key}>
              <code>
                {key} = {specValue(spec[key])}
              </code>
            </div>
          ))}
          {orphanProvenance.map((p, i) => (
            <div key={i} className="lab-dim">
              {p.component}
              {p.rule && ` — ${p.rule}`}
            </div>
          ))}
        </li>
      )}
    </ol>
  );
}

function VersionEntry({ version, previous, current, open }: { version: StrategyVersion; previous: StrategyVersion | undefined; current: boolean; open: boolean }) {
  const author = useAgentName(version.createdBy);
  const changes = previous ? specChanges(previous.spec ?? {}, version.spec ?? {}) : [];
  return (
    <details className="lab-version" open={open} {...focusTarget(version.id)}>
      <summary>
        v{version.version} {current && <span className="lab-badge">Current</span>}{' '}
        {version.frozen && (
          <span className="lab-badge" title="Frozen: the rules of this version are locked — required before a final holdout test.">
            Frozen
          </span>
        )}{' '}
        <span className="lab-dim">
          {author} · {formatTime(version.createdAt)} · {version.specHash.slice(0, 10)}
        </span>
      </summary>
      {version.changeNote && <Markdown text={version.changeNote} />}
      {version.hypotheses.length > 0 && (
        <p>
          Built on{' '}
          {version.hypotheses.map((id) => (
            <RecordLink key={id} id={id} />
          ))}
        </p>
      )}
      {previous &&
        (changes.length === 0 ? (
          <p className="lab-dim">Spec identical to v{previous.version}.</p>
        ) : (
          <>
            <p>
              {plural(changes.length, 'change', 'changes')} vs v{previous.version}
            </p>
            <ul className="lab-changes">
              {changes.map((c, i) => (
                <li key={i}>
                  <span className="lab-change-mark">{c.mark}</span> <code>{c.path}</code>
                  {c.detail && <span className="lab-dim"> {c.detail}</span>}
                </li>
              ))}
            </ul>
          </>
        ))}
    </details>
  );
}

function Ablation({ detail, version }: { detail: StrategyDetail; version: StrategyVersion }) {
  const token = useChangeCount('backtests');
  const source: Backtest | null = ablationSource(detail.backtests, version.id, detail.strategy.bestBacktestId);
  const loaded = useKeyedLoader(source?.id ?? null, () => backtestResults(source!), token);
  if (!source) return <p className="lab-dim">No finished backtest of v{version.version} has results to show an ablation.</p>;
  if (loaded.error && !loaded.data) return <p className="lab-error-text">Ablation results of {source.id} could not be loaded: {loaded.error}</p>;
  if (!loaded.data) return <div className="spinner" aria-label="Loading" />;
  if (!loaded.data.ablation) return <p className="lab-dim">Ablation was not run for this backtest (not enabled in its plan).</p>;
  return (
    <>
      <p className="lab-dim">
        From <RecordLink id={source.id} />
      </p>
      <AblationTable ablation={orderAblation(loaded.data.ablation)} />
    </>
  );
}

function StrategyBuilder({ detail, versionId, onVersion }: { detail: StrategyDetail; versionId: string | null; onVersion: (id: string | null) => void }) {
  const [showJson, setShowJson] = useState(false);
  const versions = [...detail.versions].sort((a, b) => a.version - b.version);
  const current = versions.find((v) => v.id === detail.strategy.currentVersionId);
  const version = versions.find((v) => v.id === versionId) ?? current ?? versions[versions.length - 1];
  const [label, hint] = strategyStatus(detail.strategy);
  if (!version) return <p className="lab-dim">This strategy has no versions yet.</p>;
  const newestFirst = [...versions].reverse();
  return (
    <div className="lab-builder">
      <section className="lab-card">
        <div className="lab-card-head">
          <h3>{detail.strategy.name}</h3>
          <span className="lab-badge">{label}</span>
        </div>
        {hint && <p className="lab-dim">{hint}</p>}
        <p className="lab-dim">
          {plural(versions.length, 'version', 'versions')}, current v{detail.strategy.currentVersion} · {plural(detail.backtests.length, 'backtest', 'backtests')}
        </p>
        {current && version.id !== current.id && (
          <p className="lab-notice">
            Showing v{version.version}; the current version is v{current.version}.{' '}
            <button type="button" className="lab-link" onClick={() => onVersion(null)}>
              Show current
            </button>
          </p>
        )}
        <button type="button" className="ghost-button" aria-pressed={showJson} onClick={() => setShowJson((v) => !v)}>
          Spec JSON
        </button>
        {showJson && <pre className="lab-code">{JSON.stringify(version.spec, null, 2)}</pre>}
      </section>
      <section className="lab-card">
        <SpecSteps version={version} versions={versions} />
      </section>
      <section className="lab-card">
        <h3>Factor ablation</h3>
        <Ablation detail={detail} version={version} />
      </section>
      <section className="lab-card">
        <h3>Versions</h3>
        {newestFirst.map((v, i) => (
          <VersionEntry
            key={v.id}
            version={v}
            previous={versions[versions.indexOf(v) - 1]}
            current={v.id === detail.strategy.currentVersionId}
            open={i === 0 || v.id === version.id}
          />
        ))}
      </section>
    </div>
  );
}

export function StrategiesView({ focus }: SectionProps) {
  const strategiesToken = useChangeCount('strategies');
  const backtestsToken = useChangeCount('backtests');
  const list = useKeyedLoader('all', () => invoke('lab_strategies'), strategiesToken);
  const strategies = useMemo(() => byUpdate(list.data ?? []), [list.data]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [versionId, setVersionId] = useState<string | null>(focus?.startsWith('STV-') ? focus : null);
  const [versionOwner, setVersionOwner] = useState<string | null>(null);
  const [notFound, setNotFound] = useState<string | null>(null);

  useEffect(() => {
    setChosen(null);
    setNotFound(null);
    setVersionId(focus?.startsWith('STV-') ? focus : null);
  }, [focus]);

  // A version focus: the strategy whose current version it is, else a search through every strategy.
  useEffect(() => {
    if (!focus?.startsWith('STV-') || !list.data) return;
    const direct = strategies.find((s) => s.currentVersionId === focus);
    if (direct) {
      setVersionOwner(direct.id);
      return;
    }
    let live = true;
    void (async () => {
      for (const s of strategies) {
        try {
          const detail = (await invoke('lab_strategy', { id: s.id })) as StrategyDetail;
          if (detail.versions.some((v) => v.id === focus)) {
            if (live) setVersionOwner(s.id);
            return;
          }
        } catch {
          // A strategy that cannot be read is skipped.
        }
      }
      if (live) setNotFound(focus);
    })();
    return () => {
      live = false;
    };
  }, [focus, list.data]); // eslint-disable-line react-hooks/exhaustive-deps

  const wanted = chosen ?? (focus?.startsWith('STR-') ? focus : versionOwner);
  const selected = strategies.find((s) => s.id === wanted) ?? strategies[0] ?? null;
  const missing = list.data && wanted && !strategies.some((s) => s.id === wanted) && !focus?.startsWith('STV-') ? wanted : null;
  const detail = useKeyedLoader(selected?.id ?? null, (id) => invoke('lab_strategy', { id }), strategiesToken + backtestsToken);
  useFocusHighlight(focus, Boolean(detail.data));

  const openInPlace = (id: string) => {
    if (id.startsWith('STR-')) {
      setChosen(id);
      setVersionId(null);
      return true;
    }
    if (id.startsWith('STV-')) {
      setVersionId(id);
      return true;
    }
    return false;
  };

  if (list.loading) return <div className="spinner" aria-label="Loading strategies" />;
  if (list.error && !list.data)
    return (
      <div className="lab-card lab-error">
        <p className="lab-error-text">{list.error}</p>
        <button className="primary-button" onClick={list.reload}>
          Try again
        </button>
      </div>
    );
  if (strategies.length === 0)
    return (
      <div className="lab-card lab-empty">
        <h3>No strategies yet</h3>
        <p className="lab-dim">
          The chief assembles a candidate from hypotheses approved for testing — a simple S&D baseline first, then independent filters one at a time. Every version,
          rule and backtest will appear here.
        </p>
      </div>
    );

  return (
    <RecordOpenContext.Provider value={openInPlace}>
      <div className="lab-strategies">
        {(missing || notFound) && <p className="lab-notice">{missing ?? notFound} was not found among the lab's strategies.</p>}
        <div className="lab-rows lab-strategy-list">
          {strategies.map((s) => (
            <StrategyRow
              key={s.id}
              strategy={s}
              selected={s.id === selected?.id}
              onSelect={() => {
                setChosen(s.id);
                setVersionId(null);
              }}
            />
          ))}
        </div>
        {detail.error && !detail.data && (
          <div className="lab-card lab-error">
            <p className="lab-error-text">{detail.error}</p>
            <button className="primary-button" onClick={detail.reload}>
              Try again
            </button>
          </div>
        )}
        {detail.loading && <div className="spinner" aria-label="Loading strategy" />}
        {detail.data && <StrategyBuilder detail={detail.data} versionId={versionId} onVersion={setVersionId} />}
      </div>
    </RecordOpenContext.Provider>
  );
}

