// Channels Orvo will be reachable through later; nothing here calls the core yet.
import { Panel, Row } from './controls';

export const FUTURE_CHANNELS = [
  { id: 'phone', label: 'Phone', description: 'Call Orvo or get a call back when something needs you.' },
  { id: 'messaging', label: 'Messaging app', description: 'Send Orvo a message from your phone and get the answer there.' },
  { id: 'community', label: 'Chat community', description: 'Add Orvo to a community server you run.' },
] as const;

export function ChannelsSettingsPanel() {
  return (
    <Panel id="channels" title="Channels" description="More ways to reach Orvo away from this PC.">
      {FUTURE_CHANNELS.map((channel) => (
        <Row key={channel.id} label={channel.label} description={channel.description} disabled>
          <span className="badge muted">Coming soon</span>
        </Row>
      ))}
    </Panel>
  );
}
