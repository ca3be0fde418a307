// Deliberately wrong: the command map must reject this at type-check time (commands.test.ts).
import { invoke } from '../../ipc';

export const listed = invoke('vault_lst');
