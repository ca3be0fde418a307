import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import { resetToasts, useToasts } from '../stores/toasts';
import { Markdown } from './Markdown';
import { byText, click, mount, settle, unmountAll } from './testing/render';

let core: FakeCore;
beforeEach(() => {
  resetToasts();
  core = installFakeCore();
});
afterEach(() => {
  unmountAll();
  core.uninstall();
});

const toasts = () => useToasts.getState().toasts.map((t) => [t.title, t.description]);

describe('markdown of a reply', () => {
  it('shows raw HTML as text and never loads an image', () => {
    const hostile = [
      'Before <script>window.__ran = true</script> after',
      '',
      '<img src="http://127.0.0.1:9/track.png" onerror="window.__ran = true">',
      '',
      '![chart](http://127.0.0.1:9/chart.png) and <iframe src="https://example.com"></iframe>',
    ].join('\n');
    const { container } = mount(<Markdown text={hostile} />);
    expect(container.querySelector('script, img, iframe, [onerror]')).toBeNull();
    expect(container.textContent).toContain('<script>window.__ran = true</script>');
    expect(container.textContent).toContain('[chart]');
    expect((window as { __ran?: boolean }).__ran).toBeUndefined();
  });

  it('opens web and mail links through the opener and refuses every other scheme', async () => {
    const text = '[web](https://example.com/a) [mail](mailto:ada@example.com) [js](javascript:alert(1)) [file](file:///etc/passwd) [top](#intro)';
    const { container } = mount(<Markdown text={text} />);
    expect(byText(container, 'a', 'js')!.getAttribute('href')).toBeNull();
    expect(byText(container, 'a', 'web')!.getAttribute('href')).toBe('https://example.com/a');

    for (const name of ['web', 'mail', 'js', 'file', 'top']) await click(byText(container, 'a', name));
    await settle();
    expect(core.callsOf('plugin:opener|open_url').map((c) => c.args.url)).toEqual(['https://example.com/a', 'mailto:ada@example.com']);
    expect(toasts()).toEqual([
      ['Orvo only opens web and email links', 'javascript:alert(1)'],
      ['Orvo only opens web and email links', 'file:///etc/passwd'],
    ]);
    expect(window.location.href).not.toContain('example.com');
  });

  it('reports a link the opener could not open', async () => {
    core.reply('plugin:opener|open_url', { error: { code: 'error', message: 'No browser is set up.' } });
    const { container } = mount(<Markdown text="[web](https://example.com)" />);
    await click(byText(container, 'a', 'web'));
    await settle();
    expect(toasts()).toEqual([["Couldn't open the link", 'No browser is set up.']]);
  });
});
