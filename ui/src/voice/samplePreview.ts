// Plays a voice's sample from its address in one audio element at a time, on the chosen speaker where the
// browser can route audio, and keeps the wake listener paused while it plays.
import { create } from 'zustand';
import { wakeSuspension } from './wakeSuspension';

const HOLD = 'voice-sample';

export const useSamplePreview = create<{ playing: string | null }>()(() => ({ playing: null }));

let audio: HTMLAudioElement | null = null;

type Routable = HTMLAudioElement & { setSinkId?: (id: string) => Promise<void> };

/** Whether audio elements can be sent to a chosen output device here. */
export function canRouteAudio(): boolean {
  return typeof HTMLMediaElement !== 'undefined' && typeof (HTMLMediaElement.prototype as Routable).setSinkId === 'function';
}

function finish(element: HTMLAudioElement): void {
  if (audio !== element) return;
  audio = null;
  // A paused or ended element keeps its media pipeline, and with it a stream on the sound server, until
  // its source goes.
  element.pause();
  element.removeAttribute('src');
  element.load();
  useSamplePreview.setState({ playing: null });
  wakeSuspension.release(HOLD);
}

export function stopSample(): void {
  const element = audio;
  if (!element) return;
  finish(element);
}

/** Plays `url` as the sample `id`; pressing the playing sample again stops it. Any other sample stops first. */
export function toggleSample(id: string, url: string, outputDevice: string | null): void {
  const wasPlaying = useSamplePreview.getState().playing === id;
  stopSample();
  if (wasPlaying) return;
  const element = new Audio() as Routable;
  audio = element;
  useSamplePreview.setState({ playing: id });
  wakeSuspension.hold(HOLD);
  const done = () => finish(element);
  element.addEventListener('ended', done);
  element.addEventListener('error', done);
  const route = outputDevice && canRouteAudio() ? element.setSinkId!(outputDevice).catch(() => {}) : Promise.resolve();
  void route.then(() => {
    if (audio !== element) return;
    element.src = url;
    const started = element.play();
    if (started && typeof started.catch === 'function') started.catch(done);
  });
}
