// The core's commands by name, with what each takes and answers: generated from the core's command table
// (generated/commands.ts), so `invoke` accepts only its names and a drift between core and page fails the
// type check.
import type { Commands } from './generated/commands';

export type { Commands };
export type { ChatSendInput, ControlActivity, InstalledApp } from './commandTypes';

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];
/** The rest parameters of `invoke`: none, optional or required, as the command takes them. */
export type CommandArgList<K extends CommandName> = [CommandArgs<K>] extends [void]
  ? []
  : void extends CommandArgs<K>
    ? [args?: Exclude<CommandArgs<K>, void>]
    : [args: CommandArgs<K>];
