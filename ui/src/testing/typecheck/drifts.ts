// Deliberately wrong: each line marked `error:` must fail the type check with that text (typeCheck.test.ts),
// and each unmarked one must pass. Planted drifts between the core's tables and the page's types.
import { invoke } from '../../ipc';
import type { CommandResult } from '../../commands';
import type { Departures, NoDepartures } from '../../lab/recordChecks';

// A command the core's table does not have.
export const listed = invoke('vault_lst'); // error: keyof Commands

// Arguments the table does not give the command, or of another type.
export const unknownArg = invoke('vault_delete', { id: 'v1', force: true }); // error: 'force' does not exist
export const wrongArg = invoke('lab_sessions', { limit: '5' }); // error: not assignable to type 'number'
export const missingArg = invoke('device_rename', { id: 'd1' }); // error: Property 'name' is missing

// A page record type against the store's fields.
export type Same = NoDepartures<Departures<'v', { a: string | null; b: 'x' | 'y'; c: { k: string }[] }, { a: string | null; b: string; c: object[] }>>;
export type PageOnly = NoDepartures<Departures<'v', { a: string; extra: string }, { a: string }>>; // error: v.extra: declared by the page, never written by the core
export type CoreOnly = NoDepartures<Departures<'v', { a: string }, { a: string; b: number }>>; // error: v.b: written by the core, unknown to the page
export type Optional = NoDepartures<Departures<'v', { a?: string | null }, { a: string | null }>>; // error: v.a: optional in the page, always written by the core
export type NeverNull = NoDepartures<Departures<'v', { a: string }, { a: string | null }>>; // error: v.a: never null in the page, null when the core has none
export type NullOnPage = NoDepartures<Departures<'v', { a: string[] | null }, { a: string[] }>>; // error: v.a: the page's type is not the core's

// An answer against its command's result type, as the golden answers are checked.
export const renamed: CommandResult<'lab_kb'>[number] = { id: 'K', sessionId: null, agentId: null, kind: 'note', title: 't', body: 'b', refs: null, createdAt: 'c', claim: 'x' }; // error: 'claim' does not exist
export const listAsText: Pick<CommandResult<'lab_hypotheses'>[number], 'limitations'> = { limitations: 'a' }; // error: not assignable to type 'string[]'
export const leftOut: Pick<CommandResult<'lab_kb'>[number], 'id' | 'title'> = { id: 'K' }; // error: Property 'title' is missing
export const flat: Pick<CommandResult<'lab_backtest_results'>['trades'][number], 'direction'> = { direction: 'flat' }; // error: not assignable to type '"long" | "short"'
