// Small pure rules of the settings panels, kept apart so they can be tested without rendering.
import type { ClaudeStatus } from '../chat/types';

const SLEEP_MINUTES = [2, 5, 10, 15, 30, 60];

export function sleepLabel(minutes: number): string {
  if (minutes === 0) return 'Never';
  if (minutes === 60) return 'After 1 hour';
  return `After ${minutes} minutes`;
}

/** The fall-asleep choices; a stored value that is not one of them is offered too, in its place by size. */
export function sleepChoices(current: number): { value: number; label: string }[] {
  const values = [...SLEEP_MINUTES];
  if (current !== 0 && !values.includes(current)) {
    values.push(current);
    values.sort((a, b) => a - b);
  }
  return [...values.map((value) => ({ value, label: sleepLabel(value) })), { value: 0, label: sleepLabel(0) }];
}

/** "2.1.0" out of a version text such as "2.1.0 (Claude Code)"; "—" before a status is known. */
export function claudeVersionLabel(status: ClaudeStatus | null): string {
  if (!status) return '—';
  const cli = status.cli;
  if (!cli?.installed) return 'Not installed';
  const text = cli.version?.trim();
  if (!text) return 'Installed';
  return /\d+\.\d+\.\d+\S*/.exec(text)?.[0] ?? text;
}

export function platformLabel(platform: string | undefined): string {
  const names: Record<string, string> = { windows: 'Windows', macos: 'macOS', linux: 'Linux' };
  if (!platform) return '—';
  return names[platform] ?? platform;
}

function folderKey(path: string): string {
  return path.replace(/[/\\]+$/, '').toLowerCase();
}

export function folderAlreadyListed(folder: string, listed: string[]): boolean {
  const key = folderKey(folder);
  return listed.some((entry) => folderKey(entry) === key);
}
