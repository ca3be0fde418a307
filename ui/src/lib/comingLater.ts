// Commands of subsystems this version of Orvo does not have yet. The core answers each of them with
// `unavailable`, so a control that would call one is shown as coming and disabled instead of being
// offered and then refused.
export const COMING_LATER = 'Coming in a later version of Orvo.';

const NOT_BUILT = new Set<string>([]);

export function isBuilt(command: string): boolean {
  return !NOT_BUILT.has(command);
}
