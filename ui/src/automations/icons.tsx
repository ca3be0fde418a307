// The icons of the automations: one per kind of action, and the mail icon of e-mail briefings.
import { Icon } from '../app/Icons';
import type { ActionType } from './types';

export const MailIcon = () => (
  <Icon>
    <rect x="2.8" y="4.5" width="14.4" height="11" rx="1.6" />
    <path d="m3.5 5.5 6.5 5 6.5-5" />
  </Icon>
);

const PATHS: Record<ActionType, string> = {
  alarm: 'M10 17a6 6 0 1 0 0-12 6 6 0 0 0 0 12zM10 8v3l2 1.5M4 3.5 2.5 5M16 3.5 17.5 5',
  playYoutube: 'M3 5.5a2 2 0 0 1 2-2h10a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2zM8.5 7.5v5l4-2.5z',
  openUrl: 'M10 17a7 7 0 1 0 0-14 7 7 0 0 0 0 14zM3 10h14M10 3c2 2.2 2.8 4.5 2.8 7s-.8 4.8-2.8 7c-2-2.2-2.8-4.5-2.8-7S8 5.2 10 3z',
  notify: 'M5 13.5V9a5 5 0 0 1 10 0v4.5l1.5 1.5h-13zM8.5 17h3',
  askMivor: 'M4 4.5h12a1 1 0 0 1 1 1v7a1 1 0 0 1-1 1H9l-4 3v-3H4a1 1 0 0 1-1-1v-7a1 1 0 0 1 1-1z',
  emailBriefing: 'M2.8 6.1a1.6 1.6 0 0 1 1.6-1.6h11.2a1.6 1.6 0 0 1 1.6 1.6v7.8a1.6 1.6 0 0 1-1.6 1.6H4.4a1.6 1.6 0 0 1-1.6-1.6zM3.5 5.5l6.5 5 6.5-5',
  launchApp: 'M4 4h5v5H4zM11 4h5v5h-5zM4 11h5v5H4zM11 11h5v5h-5z',
};

export const ActionIcon = ({ type }: { type: ActionType | null }) => (
  <Icon>
    <path d={PATHS[type ?? 'alarm']} />
  </Icon>
);
