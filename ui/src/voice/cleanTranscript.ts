// A transcript as the owner's message: noise annotations dropped, the product's name spelled right, and
// nothing at all when only silence or a subtitle credit was "heard".

// Ways speech recognition mishears "Orvo".
const MISHEARD = ['orvoh', 'orwo', 'orbo', 'awvo', 'or vo', 'órvo', 'orvó'];
const FILLERS = new Set([
  'thanks for watching',
  'thank you for watching',
  'děkuji za pozornost',
  'you',
  'titulky vytvořil johnyx',
  'subtitles by the amara.org community',
]);

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const MISHEARD_RE = new RegExp(`(?<![\\p{L}\\p{N}])(?:${MISHEARD.map(escape).join('|')})(?![\\p{L}\\p{N}])`, 'giu');

export function cleanTranscript(raw: string): string {
  let t = raw.replace(/\[[^\]]{0,40}\]/g, ' ');
  t = t.replace(/\(\s*(?:music|silence|noise|applause|laughter|inaudible|hudba|ticho|smích)\s*\)/giu, ' ');
  t = t.replace(/\*\s*(?:silence|music|ticho)\s*\*/giu, ' ');
  t = t.replace(/\s+/g, ' ').trim();
  t = t.replace(MISHEARD_RE, 'Orvo');
  const bare = t.toLowerCase().replace(/[.!?…,\s]+$/u, '');
  if (!bare || !/[\p{L}\p{N}]/u.test(bare) || FILLERS.has(bare)) return '';
  return t;
}
