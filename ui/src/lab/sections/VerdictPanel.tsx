// Why a backtest has its verdict: the rules top to bottom with the one that decides, and each
// independent auditor's automated checks, own verdict, findings and summary.
import { useAgentName } from '../useLab';
import {
  AUDIT_KINDS,
  AUDIT_KIND_LABELS,
  AUDIT_VERDICT_LABELS,
  automatedOverrules,
  latestAudits,
  verdictRules,
} from '../backtestModel';
import type { Audit, BacktestDetail, BacktestResults } from '../backtestTypes';
import { readableNumbers } from '../reportFormat';

const RULES_NOTE =
  "Rules apply top to bottom; the first one met decides, and “decides” marks the rule behind the recorded verdict. Each auditor's effective verdict is the stricter of its automated checks and its own judgement — an LLM auditor can make a verdict stricter, never more lenient. The verdict shown is the one the orchestrator recorded.";

const STATE_TEXT = { met: 'met', not_met: 'not met', undecided: 'undecided' } as const;

export function VerdictExplanation({ detail, results }: { detail: BacktestDetail; results: BacktestResults | null }) {
  const rules = verdictRules(detail, results);
  return (
    <section className="lab-card">
      <h3>Why this verdict</h3>
      <ol className="lab-rules">
        {rules.map((rule) => (
          <li key={rule.text} className={`lab-rule ${rule.state}${rule.decides ? ' decides' : ''}`}>
            <span>{rule.text}</span> <span className="lab-badge">{rule.decides ? 'decides' : STATE_TEXT[rule.state]}</span>
            {rule.reasons && rule.reasons.length > 0 && (
              <ul className="lab-dim">
                {rule.reasons.map((r) => (
                  <li key={r}>{r}</li>
                ))}
              </ul>
            )}
          </li>
        ))}
      </ol>
      <p className="lab-dim">{RULES_NOTE}</p>
    </section>
  );
}

function AuditorPanel({ kind, audit, reported }: { kind: (typeof AUDIT_KINDS)[number]; audit: Audit | undefined; reported: boolean }) {
  const auditor = useAgentName(audit?.auditorAgent);
  return (
    <div className="lab-card lab-audit" data-audit={kind}>
      <h4>{AUDIT_KIND_LABELS[kind]}</h4>
      {!audit && !reported ? (
        <p className="lab-dim">Not audited: its task did not report this research run, and only a reported run is audited.</p>
      ) : !audit ? (
        <p className="lab-dim">Not started. This auditor is assigned after the Head Backtest Engineer submits the backtest report.</p>
      ) : (
        <>
          <p className="lab-dim">{auditor}</p>
          <dl className="lab-facts">
            <div>
              <dt>Automated checks</dt>
              <dd>{audit.automatedVerdict ? AUDIT_VERDICT_LABELS[audit.automatedVerdict] : '—'}</dd>
            </div>
            <div>
              <dt>Auditor's verdict</dt>
              <dd>{audit.verdict ? AUDIT_VERDICT_LABELS[audit.verdict] : '—'}</dd>
            </div>
          </dl>
          {automatedOverrules(audit) && (
            <p className="lab-warning-text">The auditor's own verdict was more lenient than the automated checks, so the automated verdict applies.</p>
          )}
          {audit.automated.length > 0 && (
            <ul className="lab-checks">
              {audit.automated.map((check) => (
                <li key={check.id} className={check.passed ? 'passed' : 'failed'}>
                  {check.passed ? '✓' : '✗'} {check.title} <span className="lab-dim">({check.severity})</span>
                  {check.detail && <div className="lab-dim">{readableNumbers(check.detail)}</div>}
                </li>
              ))}
            </ul>
          )}
          {audit.findings.length > 0 && (
            <ul className="lab-findings">
              {audit.findings.map((f, i) => (
                <li key={i}>
                  <span className="lab-badge">{f.severity}</span> {f.title}
                  {f.detail && <div className="lab-dim">{readableNumbers(f.detail)}</div>}
                </li>
              ))}
            </ul>
          )}
          <p>{audit.summary ? readableNumbers(audit.summary) : <span className="lab-dim">The auditor hasn't submitted a summary yet.</span>}</p>
        </>
      )}
    </div>
  );
}

/** The three auditors' panels; `reported` false for a run its task did not report, which no auditor takes up. */
export function AuditPanels({ detail, reported = true }: { detail: BacktestDetail; reported?: boolean }) {
  const latest = latestAudits(detail.audits);
  return (
    <div className="lab-audits">
      {AUDIT_KINDS.map((kind) => (
        <AuditorPanel key={kind} kind={kind} audit={latest[kind]} reported={reported} />
      ))}
    </div>
  );
}
