// The Massive MCP server: the check that Claude reaches it, and whether agents may use it.
import { useState } from 'react';
import { errorMessage, invoke } from '../../../ipc';
import { toast } from '../../../stores/toasts';
import { formatAgo } from '../../format';
import { saveLabSettings, useLab } from '../../useLab';
import type { ConnectorStatus } from '../../types';
import { isMcpConnected, mcpStatusLabel } from '../../data/dataModel';
import { useLabData } from '../../data/useLabData';
import { Card } from './connectorParts';

export const MASSIVE_MCP_URL = 'https://mcp.massive.com/';
export const MASSIVE_MCP_ADD = `claude mcp add --transport http massive ${MASSIVE_MCP_URL}`;
export const MASSIVE_MCP_LOGIN = 'claude mcp login massive';

export function MassiveMcpCard({ connector }: { connector: ConnectorStatus }) {
  const verify = useLabData((s) => s.verify);
  const verifying = useLabData((s) => s.verifying);
  const allowed = useLab((s) => s.snapshot?.settings?.massiveMcpForAgents ?? false);
  const [switchValue, setSwitchValue] = useState<boolean | null>(null);
  const shownState = verify ? { ...connector, state: verify.status === 'connected' ? 'ok' : verify.status.replace('-', '_') } : connector;
  const connected = verify ? isMcpConnected(verify) : connector.state === 'ok';
  const run = async () => {
    if (useLabData.getState().verifying) return;
    useLabData.setState({ verifying: true });
    try {
      const answer = await invoke('lab_massive_mcp_verify');
      useLabData.setState({ verify: answer });
      void useLabData.getState().load();
    } catch (failure) {
      toast.error("Couldn't verify the Massive MCP connection", { description: errorMessage(failure) });
    } finally {
      useLabData.setState({ verifying: false });
    }
  };
  const toggle = async (on: boolean) => {
    setSwitchValue(on);
    try {
      await saveLabSettings({ massiveMcpForAgents: on });
    } catch (failure) {
      toast.error("Couldn't save that change", { description: errorMessage(failure) });
    } finally {
      setSwitchValue(null);
    }
  };
  const tools = verify?.tools ?? [];
  return (
    <Card connector={shownState} title="Massive MCP">
      <div className="lab-header-actions">
        <button className="ghost-button small" disabled={verifying} onClick={() => void run()}>
          {verifying ? 'Verifying…' : 'Verify connection'}
        </button>
      </div>
      {verify ? (
        <div>
          <div className="lab-dim">
            {mcpStatusLabel(verify.status)} · Last check {formatAgo(verify.checkedAt)}
          </div>
          {verify.detail && <p className="lab-dim">{verify.detail}</p>}
          {tools.length > 0 && (
            <div className="lab-chips">
              {tools.slice(0, 10).map((t) => (
                <span key={t} className="lab-chip lab-id">
                  {t}
                </span>
              ))}
              {tools.length > 10 && <span className="lab-faint">+{tools.length - 10} more</span>}
            </div>
          )}
        </div>
      ) : (
        <p className="lab-dim">Not verified yet — press Verify connection to run a real check through Claude Code.</p>
      )}
      {!connected && (
        <div className="lab-steps">
          {!connector.configured && (
            <div>
              <div>Add the server to Claude Code</div>
              <div className="lab-code">{MASSIVE_MCP_ADD}</div>
            </div>
          )}
          <div>
            <div>Sign in to Massive (once)</div>
            <div className="lab-dim">
              Run <span className="lab-code">{MASSIVE_MCP_LOGIN}</span> in a terminal, or /mcp in Claude Code.
            </div>
          </div>
          <p className="lab-faint">
            Orvo can't complete the OAuth sign-in for you — it happens in your browser with your Massive account, and the connection only shows as connected after a real check succeeds.
          </p>
        </div>
      )}
      <label className="lab-form-row">
        <span>
          Data agents may use Massive MCP<span className="lab-faint lab-hint">Tools that would start a sign-in flow stay blocked for agents.</span>
        </span>
        <input
          type="checkbox"
          role="switch"
          aria-label="Data agents may use Massive MCP"
          checked={switchValue ?? allowed}
          disabled={switchValue !== null}
          onChange={(e) => void toggle(e.target.checked)}
        />
      </label>
    </Card>
  );
}
