import { render } from 'preact';
import { ConverterView } from './components/ConverterView';
import { formats } from './formats';
import { webkitShell } from './shell';
import './style.css';

const root = document.getElementById('root')!;
try {
  formats();
  render(<ConverterView shell={webkitShell()} />, root);
} catch (e) {
  // A defective format table: nothing sensible can be offered.
  const message = e instanceof Error ? e.message : String(e);
  console.error(message);
  root.textContent = message;
  root.className = 'fatal';
  void webkitShell().showWindow().catch(() => undefined);
}
