import type { Shell } from './shell';

export const WINDOW_WIDTH = 750;
export const MIN_HEIGHT = 600;
const FIT_DELAY_MS = 100;

// The window height that shows all of the content: at least the minimum, at most the monitor's
// logical height less a margin. Null when no change is needed.
export function fittedHeight(scrollHeight: number, clientHeight: number, monitor: { height: number; scaleFactor: number } | null): number | null {
  if (scrollHeight <= clientHeight || monitor === null) return null;
  return Math.min(Math.max(scrollHeight, MIN_HEIGHT), monitor.height / monitor.scaleFactor - 100);
}

// Shows the window, then grows it whenever the content outgrows it (debounced). Only grows: shorter
// content leaves the window as it is. Returns the teardown.
export function fitWindowToContent(shell: Shell, root: Element): () => void {
  void shell.showWindow().catch((e) => console.error(e));
  let timer: ReturnType<typeof setTimeout> | undefined;
  const fit = async () => {
    const doc = document.documentElement;
    const monitor = await shell.currentMonitor().catch(() => null);
    const height = fittedHeight(doc.scrollHeight, doc.clientHeight, monitor);
    if (height === null) return;
    await shell.setSize(WINDOW_WIDTH, height);
    await shell.setMinSize(WINDOW_WIDTH, height);
    await shell.setMaxSize(WINDOW_WIDTH, height);
  };
  const observer = new ResizeObserver(() => {
    clearTimeout(timer);
    timer = setTimeout(() => void fit().catch((e) => console.error(e)), FIT_DELAY_MS);
  });
  observer.observe(root);
  return () => {
    observer.disconnect();
    clearTimeout(timer);
  };
}
