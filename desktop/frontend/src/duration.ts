const unit = (n: number, word: string): string => `${n} ${word}${n > 1 ? 's' : ''}`;

// "Converted in ..." text for a duration in milliseconds.
export function formatDuration(ms: number): string {
  if (ms <= 1000) return 'less than a second';
  const s = Math.floor(ms / 1000) % 60;
  const m = Math.floor(ms / 60000) % 60;
  const h = Math.floor(ms / 3600000) % 24;
  if (ms < 60000) return unit(s, 'second');
  if (ms < 3600000) return unit(m, 'minute');
  return `${unit(h, 'hour')}, ${unit(m, 'minute')}`;
}
