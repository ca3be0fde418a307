import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useComposer } from './composer';
import { resetToasts, useToasts } from '../stores/toasts';
import { installFakeCore, type FakeCore } from '../testing/fakeCore';
import type { Attachment } from './types';
import { importPasted, importPaths, PASTE_LIMIT_BYTES, registerDropTarget, resetDropTargets } from './attachments';

let core: FakeCore;
const KEY = 'c1';
const AT = new Date(2026, 2, 4, 7, 8, 9);

function attachment(id: string, name: string): Attachment {
  return { id, name, path: `/data/attachments/${id}/${name}`, mime: 'image/png', size: 10, kind: 'image' };
}

/** A file of the given size without allocating it: only `size` is read before the limit check. */
function fileOf(name: string, type: string, size: number, bytes = 'png!'): File {
  const file = new File([bytes], name, { type });
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

const toasts = () => useToasts.getState().toasts.map((t) => [t.title, t.description]);
const composer = () => ({ attachments: useComposer.getState().attachments[KEY] ?? [], pending: useComposer.getState().pending[KEY] ?? [] });

beforeEach(() => {
  resetToasts();
  useComposer.setState({ drafts: {}, attachments: {}, pending: {}, focusTick: {}, model: null });
  core = installFakeCore();
});
afterEach(() => core.uninstall());

describe('pasting files', () => {
  it('refuses a 30 MB paste with the size toast and imports nothing', async () => {
    await importPasted(KEY, [fileOf('holiday.png', 'image/png', 30 * 1024 * 1024)], () => AT);
    expect(toasts()).toEqual([['holiday.png is too large to paste', 'Pasting supports up to 25 MB per file. Drag it in or use Attach instead.']]);
    expect(core.callsOf('attachment_import_bytes')).toEqual([]);
    expect(composer()).toEqual({ attachments: [], pending: [] });
  });

  it('imports a screenshot under a dated name with its bytes in base64, beside a refused large file', async () => {
    const screenshot = fileOf('image.png', 'image/png', 1024 * 1024);
    const exact = fileOf('', 'application/zip', PASTE_LIMIT_BYTES);
    core.reply('attachment_import_bytes', [(args) => attachment('a1', String(args.name)), (args) => attachment('a2', String(args.name))]);
    await importPasted(KEY, [screenshot, exact, fileOf('', 'video/mp4', PASTE_LIMIT_BYTES + 1), fileOf('b.mov', '', PASTE_LIMIT_BYTES + 1)], () => AT);

    expect(toasts()).toEqual([['Some files are too large to paste', 'Pasting supports up to 25 MB per file. Drag it in or use Attach instead.']]);
    const sent = core.callsOf('attachment_import_bytes').map((c) => c.args);
    expect(sent).toEqual([
      { name: 'Pasted image 2026-03-04 07.08.09.png', mime: 'image/png', dataBase64: btoa('png!') },
      { name: 'Pasted image 2026-03-04 07.08.09.zip', mime: 'application/zip', dataBase64: btoa('png!') },
    ]);
    expect(composer().attachments.map((a) => a.id)).toEqual(['a1', 'a2']);
    expect(composer().pending).toEqual([]);
  });

  it('reports a failed import by name and leaves no pending entry', async () => {
    core.reply('attachment_import_bytes', { error: { code: 'file_too_large', message: 'Attachments can be at most 25 MB.' } });
    await importPasted(KEY, [fileOf('notes.txt', 'text/plain', 10)], () => AT);
    expect(toasts()).toEqual([["Couldn't attach notes.txt", 'Attachments can be at most 25 MB.']]);
    expect(composer()).toEqual({ attachments: [], pending: [] });
  });
});

describe('attaching by path', () => {
  it('imports dropped or picked files in one call, showing them as pending meanwhile', async () => {
    const answer = core.defer('attachments_import');
    const done = importPaths(KEY, ['/home/ada/a.png', 'C:\\Users\\ada\\b.pdf']);
    await answer.called;
    expect(composer().pending.map((p) => p.name)).toEqual(['a.png', 'b.pdf']);
    answer.resolve([attachment('a', 'a.png'), attachment('b', 'b.pdf')]);
    await done;
    expect(core.callsOf('attachments_import').map((c) => c.args)).toEqual([{ paths: ['/home/ada/a.png', 'C:\\Users\\ada\\b.pdf'] }]);
    expect(composer()).toEqual({ attachments: [attachment('a', 'a.png'), attachment('b', 'b.pdf')], pending: [] });
  });

  it.each([
    [['/x/one.txt'], "Couldn't attach one.txt"],
    [['/x/one.txt', '/x/two.txt'], "Couldn't attach those files"],
  ])('names the failure for %j', async (paths, title) => {
    core.reply('attachments_import', { error: { code: 'file_not_found', message: 'The file is gone.' } });
    await importPaths(KEY, paths);
    expect(toasts()).toEqual([[title, 'The file is gone.']]);
    expect(composer().pending).toEqual([]);
  });

  it('needs the app outside the desktop shell', async () => {
    core.uninstall();
    await importPaths(KEY, ['/x/a.txt']);
    expect(toasts()).toEqual([['Attachments need the Orvo app', "The backend isn't available in this preview."]]);
    expect(composer().pending).toEqual([]);
  });
});

describe('drop targets', () => {
  it('hand dropped files to the most recently mounted target only, and to the one before once it leaves', async () => {
    resetDropTargets();
    const seen: string[] = [];
    const target = (name: string) => ({
      onEnter: (n: number) => seen.push(`${name} enter ${n}`),
      onLeave: () => seen.push(`${name} leave`),
      onDrop: (paths: string[]) => seen.push(`${name} drop ${paths.join(',')}`),
    });
    registerDropTarget(target('home'));
    const removeChat = registerDropTarget(target('chat'));
    await Promise.resolve();
    expect(core.listenerCount('window://drag-drop')).toBe(1);

    core.emit('window://drag-drop', { type: 'enter', paths: ['/a', '/b'] });
    core.emit('window://drag-drop', { type: 'drop', paths: ['/a', '/b'] });
    removeChat();
    core.emit('window://drag-drop', { type: 'enter', paths: ['/c'] });
    core.emit('window://drag-drop', { type: 'leave' });
    expect(seen).toEqual(['chat enter 2', 'chat leave', 'chat drop /a,/b', 'chat leave', 'home enter 1', 'home leave']);
  });
});
