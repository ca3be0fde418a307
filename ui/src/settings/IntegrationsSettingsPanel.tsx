// Orvo's built-in tool server and the owner's own MCP servers.
import { useState } from 'react';
import { ConfirmDialog, Modal } from '../app/Dialog';
import { uuidv4 } from '../lib/uuid';
import { useRouter } from '../stores/router';
import { useSettings, type McpServerConfig, type Settings } from '../stores/settings';
import { toast } from '../stores/toasts';
import { Panel, Segmented, Toggle } from './controls';
import { formFromServer, MCP_URL_EXAMPLE, serverDetail, serverFromForm, validateMcpForm, type McpErrors, type McpForm } from './mcpServers';
import { saveSettingsPatch, useAppInfo } from './panelHelpers';
import { useSave } from '../lib/typing';

const TOOL_FAMILIES: { label: string; needs?: keyof Settings['permissions'] }[] = [
  { label: 'Files and folders' },
  { label: 'Apps and links', needs: 'apps' },
  { label: 'Vault, with your approval', needs: 'vault' },
  { label: 'Email briefings', needs: 'email' },
  { label: 'Screenshots', needs: 'screen' },
  { label: 'Mouse and keyboard', needs: 'computerControl' },
];

function saveServers(mcpServers: McpServerConfig[]): void {
  saveSettingsPatch({ mcpServers });
}

function McpServerDialog({ server, onClose }: { server: McpServerConfig | null; onClose: () => void }) {
  const [form, setForm] = useState<McpForm>(() => formFromServer(server));
  const [submitted, setSubmitted] = useState(false);
  const [errors, setErrors] = useState<McpErrors>({});
  const others = () => useSettings.getState().settings.mcpServers.filter((s) => s.id !== server?.id);

  const change = (patch: Partial<McpForm>) => {
    const next = { ...form, ...patch };
    setForm(next);
    if (submitted) setErrors(validateMcpForm(next, others()));
  };

  const save = () => {
    setSubmitted(true);
    const found = validateMcpForm(form, others());
    setErrors(found);
    if (Object.keys(found).length > 0) return;
    const saved = serverFromForm(form, server?.id ?? uuidv4(), server?.enabled ?? true);
    const list = useSettings.getState().settings.mcpServers;
    const exists = list.some((s) => s.id === saved.id);
    saveServers(exists ? list.map((s) => (s.id === saved.id ? saved : s)) : [...list, saved]);
    toast.success(`${saved.name} ${exists ? 'updated' : 'added'}`, { description: 'Applies to new conversations.' });
    onClose();
  };
  const saveButton = useSave(save).button;

  const field = (key: keyof McpErrors) => errors[key] && <p className="field-note tone-text-danger">{errors[key]}</p>;
  return (
    <Modal
      title={server ? 'Edit MCP server' : 'Add MCP server'}
      onClose={onClose}
      footer={
        <>
          <button className="ghost-button" onClick={onClose}>
            Cancel
          </button>
          <button className="primary-button" {...saveButton}>
            {server ? 'Save' : 'Add server'}
          </button>
        </>
      }
    >
      <label className="field-label block">
        Name
        <input className="text-input" value={form.name} placeholder="e.g. github" onChange={(e) => change({ name: e.target.value })} />
      </label>
      {field('name')}
      <div className="field-label block">
        Connection
        <Segmented
          label="Connection"
          value={form.transport}
          choices={[
            { value: 'stdio', label: 'Local program' },
            { value: 'http', label: 'Web address' },
          ]}
          onChange={(transport) => change({ transport })}
        />
      </div>
      {form.transport === 'stdio' ? (
        <>
          <label className="field-label block">
            Command
            <input className="text-input mono" value={form.command} placeholder="npx" onChange={(e) => change({ command: e.target.value })} />
          </label>
          {field('command')}
          <label className="field-label block">
            Arguments, one per line
            <textarea className="text-area mono" rows={3} value={form.args} onChange={(e) => change({ args: e.target.value })} />
          </label>
          <label className="field-label block">
            Environment, one NAME=value per line
            <textarea className="text-area mono" rows={2} value={form.env} onChange={(e) => change({ env: e.target.value })} />
          </label>
          {field('env')}
        </>
      ) : (
        <>
          <label className="field-label block">
            Address
            <input className="text-input mono" value={form.url} placeholder={MCP_URL_EXAMPLE} onChange={(e) => change({ url: e.target.value })} />
          </label>
          {field('url')}
          <label className="field-label block">
            Headers, one Header-Name: value per line
            <textarea className="text-area mono" rows={2} value={form.headers} onChange={(e) => change({ headers: e.target.value })} />
          </label>
          {field('headers')}
        </>
      )}
    </Modal>
  );
}

export function IntegrationsSettingsPanel() {
  const { info, error, loading, reload } = useAppInfo();
  const permissions = useSettings((s) => s.settings.permissions);
  const servers = useSettings((s) => s.settings.mcpServers);
  const [editing, setEditing] = useState<{ server: McpServerConfig | null } | null>(null);
  const [removing, setRemoving] = useState<McpServerConfig | null>(null);

  let toolsLine: string;
  if (info?.mcpPort) toolsLine = `Running on this PC · port ${info.mcpPort}`;
  else if (loading) toolsLine = 'Checking…';
  else toolsLine = error ?? "Not running — Claude can still chat, but can't use Orvo's tools until it starts.";
  const running = Boolean(info?.mcpPort);

  return (
    <Panel id="integrations" title="Connectors" description="Tools Claude can use while it works for you.">
      <div className="tools-row">
        <div>
          <div className="settings-row-label">Orvo's built-in tools</div>
          <div className="settings-row-description">
            <span className={`tone-dot tone-${running ? 'success' : loading ? 'neutral' : 'warning'}`} /> {toolsLine}
          </div>
        </div>
        {!running && !loading && (
          <button type="button" className="ghost-button small" onClick={reload}>
            Check again
          </button>
        )}
      </div>
      <ul className="tool-families">
        {TOOL_FAMILIES.map((family) => {
          const off = family.needs !== undefined && !permissions[family.needs];
          return (
            <li key={family.label} className={off ? 'off' : undefined}>
              {family.label}
              {off && <span className="badge muted">Off</span>}
            </li>
          );
        })}
      </ul>
      <button type="button" className="link-button" onClick={() => useRouter.getState().go({ name: 'settings', section: 'permissions' })}>
        Change what Claude may do
      </button>
      <h3 className="settings-subtitle">Your MCP servers</h3>
      {servers.length === 0 && <p className="list-note">No servers yet. Add one to give Claude more tools.</p>}
      <div className="server-list">
        {servers.map((server) => (
          <div className="server-row" key={server.id} data-server={server.name}>
            <div className="server-text">
              <div className="settings-row-label">{server.name}</div>
              <div className="settings-row-description mono">{serverDetail(server)}</div>
            </div>
            <Toggle
              label={`Enable ${server.name}`}
              checked={server.enabled}
              onChange={(enabled) =>
                saveServers(useSettings.getState().settings.mcpServers.map((s) => (s.id === server.id ? { ...s, enabled } : s)))
              }
            />
            <button type="button" className="ghost-button small" onClick={() => setEditing({ server })}>
              Edit
            </button>
            <button type="button" className="ghost-button small danger" onClick={() => setRemoving(server)}>
              Remove
            </button>
          </div>
        ))}
      </div>
      <button type="button" className="pill-button" onClick={() => setEditing({ server: null })}>
        Add server
      </button>
      {editing && <McpServerDialog server={editing.server} onClose={() => setEditing(null)} />}
      {removing && (
        <ConfirmDialog
          title={`Remove ${removing.name}?`}
          description="New conversations won't use its tools anymore."
          confirmLabel="Remove"
          danger
          onCancel={() => setRemoving(null)}
          onConfirm={() => {
            const id = removing.id;
            setRemoving(null);
            saveServers(useSettings.getState().settings.mcpServers.filter((s) => s.id !== id));
          }}
        />
      )}
    </Panel>
  );
}
