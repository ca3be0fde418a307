import type { FakeCoreScript } from '../src/testing/fakeCore';

export function longMessages(messages: number): unknown[];
export function longHistoryScript(claudeStatus: unknown, conversations?: number, messages?: number): FakeCoreScript;
