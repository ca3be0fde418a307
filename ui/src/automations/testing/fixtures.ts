// Automation records for tests, complete as the core sends them.
import type { Automation, AutomationLogEntry, Briefing } from '../types';

export function sampleAutomation(id: string, extra: Partial<Automation> = {}): Automation {
  return {
    id,
    name: `Automation ${id}`,
    description: '',
    enabled: true,
    trigger: { type: 'daily', time: '07:00', days: [1, 2, 3, 4, 5] },
    actions: [{ type: 'notify', title: 'Stretch', body: '' }],
    createdAt: '2026-03-01T08:00:00.000Z',
    updatedAt: '2026-03-01T08:00:00.000Z',
    lastRun: null,
    nextRun: null,
    template: null,
    ...extra,
  };
}

export function sampleAlarm(id: string, extra: Partial<Automation> = {}): Automation {
  return sampleAutomation(id, { name: 'Wake up', actions: [{ type: 'alarm', label: 'Rise and shine' }], ...extra });
}

export function sampleLog(id: string, at: string, extra: Partial<AutomationLogEntry> = {}): AutomationLogEntry {
  return { id, automationId: 'a1', automationName: 'Automation a1', at, status: 'success', message: 'Ran.', details: null, ...extra };
}

export function sampleBriefing(id: string, createdAt: string, extra: Partial<Briefing> = {}): Briefing {
  return { id, automationId: null, title: `Briefing ${id}`, body: 'All quiet.', createdAt, ...extra };
}
