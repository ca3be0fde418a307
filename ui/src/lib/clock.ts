// A clock value for screens whose texts depend on the time of day.
import { useEffect, useState } from 'react';

export function useClock(intervalMs = 30_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}

/** The greeting by the hour and the owner's first name, as every screen that greets says it. */
export function greetOwner(date: Date, profileName: string): string {
  const first = profileName.trim().split(/\s+/)[0] ?? '';
  return first ? `${greetingFor(date)}, ${first}` : greetingFor(date);
}

/** "Good morning" from 05:00, "Good afternoon" from 12:00, "Good evening" from 18:00 until 05:00. */
export function greetingFor(date: Date): string {
  const hour = date.getHours();
  if (hour >= 5 && hour < 12) return 'Good morning';
  if (hour >= 12 && hour < 18) return 'Good afternoon';
  return 'Good evening';
}
