// Markdown reply text as plain text a voice can read: no code, links, tables, marks, emoji or paths.

const CODE_SPAN_LIMIT = 32;
const CODE_SPAN_UNSPEAKABLE = /[\\/{}<>=;]/;

function dropFences(text: string): string {
  const lines = text.split('\n');
  const out: string[] = [];
  let fence: string | null = null;
  for (const line of lines) {
    const open = /^\s*(```|~~~)/.exec(line);
    if (fence) {
      if (open && open[1] === fence) fence = null;
      continue;
    }
    if (open) {
      fence = open[1];
      continue;
    }
    out.push(line);
  }
  return out.join('\n');
}

const EMOJI =
  /(?:[0-9#*]\uFE0F?\u20E3)|\p{Extended_Pictographic}(?:\uFE0F|\p{Emoji_Modifier})*(?:\u200D\p{Extended_Pictographic}(?:\uFE0F|\p{Emoji_Modifier})*)*|[\u{1F1E6}-\u{1F1FF}]{2}|[\uFE0E\uFE0F\u200D]/gu;

function cleanLine(line: string): string | null {
  let l = line.trim();
  if (!l) return null;
  if (l.startsWith('|')) return null;
  if (/^(-{3,}|\*{3,}|_{3,}|={3,})$/.test(l)) return null;
  if (/^:?-+:?(\s*\|\s*:?-+:?)+\|?$/.test(l)) return null;
  l = l.replace(/^#{1,6}\s+/, '');
  l = l.replace(/^>\s?/, '');
  l = l.replace(/^(?:[-*+•]|\d{1,3}[.)])\s+/, '');
  l = l.replace(/^\[[ xX]\]\s+/, '');
  l = l.trim();
  return l || null;
}

export function speakableText(markdown: string): string {
  let t = markdown.replace(/\r\n?/g, '\n');
  t = dropFences(t);
  t = t.replace(/`([^`\n]*)`/g, (_, code: string) =>
    code.length <= CODE_SPAN_LIMIT && !CODE_SPAN_UNSPEAKABLE.test(code) ? code : '',
  );
  t = t.replace(/`/g, '');
  t = t.replace(/!\[[^\]]*\]\([^)]*\)/g, '');
  t = t.replace(/\[([^\]]*)\]\([^)]*\)/g, '$1');
  t = t.replace(/<(?:https?:\/\/|mailto:)[^>]*>/gi, '');
  t = t.replace(/\b(?:https?:\/\/|www\.)[^\s)]+/gi, '');
  t = t.replace(/\b[A-Za-z]:\\(?:[^\\\s]+\\)*([^\\\s]+)/g, '$1');
  // This PC's own paths ("/home/alex/Orvo/notes.md", "~/Orvo/notes.md") are read by their last segment too.
  t = t.replace(/(^|[\s([“"'‘])(?:~\/|\/)(?:[^/\s]+\/)+([^/\s]+)/g, '$1$2');
  t = t.replace(/\\/g, ' ');
  t = t.replace(/<\/?[A-Za-z][^>]*>/g, '');
  const lines = t
    .split('\n')
    .map(cleanLine)
    .filter((l): l is string => l !== null);
  t = lines.join('. ');
  t = t.replace(/([.!?…:;,])\. /g, '$1 ');
  t = t.replace(/\*\*|__|~~/g, '');
  t = t.replace(/(^|[\s(])[*_]([^*_\n]+)[*_](?=[\s).,!?:;]|$)/g, '$1$2');
  t = t.replace(/\*/g, '');
  t = t.replace(EMOJI, '');
  t = t.replace(/\s*(?:→|⇒|->|=>)\s*/g, ', ');
  t = t.replace(/[•·▪◦]/g, ' ');
  t = t.replace(/\(\s*\)|\[\s*\]|\{\s*\}/g, '');
  t = t.replace(/\s+([.,!?;:…])/g, '$1');
  t = t.replace(/([,;:])[,;:]+/g, '$1');
  t = t.replace(/\s+/g, ' ').trim();
  t = t.replace(/^[,;:.\-–—\s]+/, '');
  return /[\p{L}\p{N}]/u.test(t) ? t : '';
}
