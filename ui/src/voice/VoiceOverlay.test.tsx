import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { mount, unmountAll } from '../chat/testing/render';
import { VoiceOverlay } from './VoiceHost';
import { resetVoiceEngine, useVoiceNotice, useVoiceTurn } from './voiceEngine';

afterEach(() => {
  unmountAll();
  resetVoiceEngine();
});

const buttons = (root: HTMLElement) => [...root.querySelectorAll('button')].map((b) => b.textContent);

describe('VoiceOverlay', () => {
  it('shows the phase with its buttons and hides when idle', () => {
    const { container } = mount(<VoiceOverlay />);
    expect(container.textContent).toBe('');
    act(() => useVoiceTurn.setState({ phase: 'listening' }));
    expect(container.textContent).toContain('Listening…');
    expect(buttons(container)).toEqual(['Cancel', 'Send']);
    act(() => useVoiceTurn.setState({ phase: 'speaking', transcript: 'What time is it' }));
    expect(container.textContent).toContain('“What time is it”');
    expect(buttons(container)).toEqual(['Stop speaking']);
  });

  it('shows a notice with its settings button, and Escape cancels', () => {
    const { container } = mount(<VoiceOverlay />);
    act(() => useVoiceNotice.setState({ notice: { tone: 'error', text: 'No microphone found', section: 'voice', id: 1 } }));
    expect(container.textContent).toContain('No microphone found');
    expect(buttons(container)).toEqual(['Settings']);
    act(() => useVoiceTurn.setState({ phase: 'thinking' }));
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    expect(useVoiceTurn.getState().phase).toBe('idle');
  });
});
