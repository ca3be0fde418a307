// The full-window alarm: the time and date, the alarm's title, Stop and Snooze, and the chime.
import { useEffect, useRef, useState } from 'react';
import { useAvatarMood } from '../app/avatarMood';
import { clockTime } from '../lib/format';
import { AlarmChime } from './alarmChime';
import type { Automation } from './types';

import './automations.css';

// Made when an alarm first shows: the formatter's locale data stays out of a start that shows none.
let longDateFormat: Intl.DateTimeFormat | null = null;
/** The alarm's date in the locale's own order (the page's locale without one): "Tuesday, December 29" in
 * American English, "Tuesday 29 December" in British English. */
export function longDate(date: Date, locale?: string): string {
  const options: Intl.DateTimeFormatOptions = { weekday: 'long', day: 'numeric', month: 'long' };
  if (locale) return new Intl.DateTimeFormat(locale, options).format(date);
  longDateFormat ??= new Intl.DateTimeFormat(undefined, options);
  return longDateFormat.format(date);
}

export function alarmTitle(automation: Automation): string {
  const alarm = automation.actions.find((a) => a.type === 'alarm');
  return (alarm?.type === 'alarm' && alarm.label.trim()) || automation.name.trim() || 'Alarm';
}

interface Props {
  automation: Automation;
  onStop: () => void;
  onSnooze: () => void;
}

export function AlarmScreen({ automation, onStop, onSnooze }: Props) {
  const [now, setNow] = useState(() => new Date());
  const [blocked, setBlocked] = useState(false);
  const stopButton = useRef<HTMLButtonElement>(null);
  const chime = useRef<AlarmChime | null>(null);
  const actions = useRef({ onStop, onSnooze });
  actions.current = { onStop, onSnooze };
  const song = automation.actions.find((a) => a.type === 'playYoutube');

  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 1000);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    const sound = new AlarmChime(song ? 'once' : 'loop', 1);
    chime.current = sound;
    sound.start().then((running) => setBlocked(!running));
    return () => sound.stop();
    // One sound per alarm shown.
  }, [automation.id, Boolean(song)]);

  useEffect(() => {
    stopButton.current?.focus();
    const mood = useAvatarMood.getState();
    mood.activity();
    const wave = setTimeout(() => useAvatarMood.getState().play('wave'), 250);
    // Enter and Escape belong to the alarm while it shows, ahead of every other handler.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Enter' && event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === 'Enter') actions.current.onStop();
      else actions.current.onSnooze();
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      clearTimeout(wave);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [automation.id]);

  const retrySound = () => {
    if (!blocked || !chime.current) return;
    chime.current.start().then((running) => setBlocked(!running));
  };

  return (
    <div className="alarm-screen" role="alertdialog" aria-modal="true" aria-label={alarmTitle(automation)} onPointerDown={retrySound}>
      <div className="alarm-time">{clockTime(now)}</div>
      <div className="alarm-date">{longDate(now)}</div>
      <h1 className="alarm-title">{alarmTitle(automation)}</h1>
      {song?.type === 'playYoutube' && <p className="alarm-song">Playing {song.title.trim() || 'your song'} in your browser</p>}
      <div className="alarm-buttons">
        <button className="ghost-button alarm-snooze" onClick={onSnooze}>
          Snooze 9 min
        </button>
        <button ref={stopButton} className="primary-button alarm-stop" onClick={onStop}>
          Stop
        </button>
      </div>
      <p className="alarm-hint">
        {blocked ? 'Click anywhere to hear the alarm sound · ' : ''}Enter to stop · Esc to snooze
      </p>
    </div>
  );
}
