import { expect, it } from 'vitest';
import { formatDuration } from './duration';

it.each([
  [0, 'less than a second'],
  [1000, 'less than a second'],
  [1001, '1 second'],
  [1500, '1 second'],
  [2000, '2 seconds'],
  [45_000, '45 seconds'],
  [59_999, '59 seconds'],
  [60_000, '1 minute'],
  [90_000, '1 minute'],
  [150_000, '2 minutes'],
  [3_599_999, '59 minutes'],
  [3_600_000, '1 hour, 0 minute'],
  [2 * 3_600_000 + 5 * 60_000, '2 hours, 5 minutes'],
  [25 * 3_600_000 + 60_000, '1 hour, 1 minute'],
])('%d ms is "%s"', (ms, text) => {
  expect(formatDuration(ms)).toBe(text);
});
