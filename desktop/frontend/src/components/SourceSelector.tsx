import { useState } from 'preact/hooks';
import type { Source } from '../conversion';
import { DocumentIcon } from './icons';

export type SourceTab = 'file' | 'url' | 'paste';

export interface SourceSelectorProps {
  tab: SourceTab;
  onTab: (tab: SourceTab) => void;
  pasteAllowed: boolean;
  localPath: string | null;
  url: string;
  text: string;
  onPickFile: () => void;
  onSource: (source: Source) => void;
}

const TABS: { id: SourceTab; label: string }[] = [
  { id: 'file', label: 'Choose a file' },
  { id: 'url', label: 'Load from URL' },
  { id: 'paste', label: 'Paste data' },
];

export function SourceSelector(props: SourceSelectorProps) {
  const tabs = TABS.filter((t) => t.id !== 'paste' || props.pasteAllowed);
  const active = tabs.some((t) => t.id === props.tab) ? props.tab : 'file';
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    const i = tabs.findIndex((t) => t.id === active);
    const next = tabs[(i + (e.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length];
    props.onTab(next.id);
    document.getElementById(`tab-${next.id}`)?.focus();
    e.preventDefault();
  };
  return (
    <div class="source-selector">
      <div class="tabs" role="tablist" aria-label="Source" onKeyDown={onKeyDown}>
        {tabs.map((t) => (
          <button
            key={t.id}
            id={`tab-${t.id}`}
            type="button"
            role="tab"
            class={t.id === active ? 'tab active' : 'tab'}
            aria-selected={t.id === active}
            aria-controls={`panel-${t.id}`}
            tabIndex={t.id === active ? 0 : -1}
            onClick={() => props.onTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div class="tab-panel" id={`panel-${active}`} role="tabpanel" aria-labelledby={`tab-${active}`}>
        {active === 'file' && <LocalFileChooser path={props.localPath} onPick={props.onPickFile} />}
        {active === 'url' && (
          <form class="url-form" onSubmit={(e) => e.preventDefault()}>
            <input
              id="source-url"
              type="url"
              class="control"
              aria-label="URL"
              placeholder="https://example.com/data.csv"
              value={props.url}
              spellcheck={false}
              onInput={(e) => props.onSource({ type: 'url', url: e.currentTarget.value })}
            />
          </form>
        )}
        {active === 'paste' && (
          <textarea
            id="source-text"
            class="control paste"
            rows={8}
            aria-label="Data"
            placeholder="Paste or type in your data here"
            value={props.text}
            spellcheck={false}
            onInput={(e) => props.onSource({ type: 'rawText', text: e.currentTarget.value })}
          />
        )}
      </div>
    </div>
  );
}

function LocalFileChooser(props: { path: string | null; onPick: () => void }) {
  const [over, setOver] = useState(false);
  return (
    <button
      type="button"
      id="drop-zone"
      class={over ? 'drop-zone over' : 'drop-zone'}
      onClick={props.onPick}
      onDragEnter={(e) => {
        e.preventDefault();
        setOver(true);
      }}
      onDragOver={(e) => e.preventDefault()}
      onDragLeave={() => setOver(false)}
      onDrop={(e) => {
        // The shell delivers the dropped paths itself (file-drop event).
        e.preventDefault();
        setOver(false);
      }}
    >
      <DocumentIcon />
      <span class={props.path === null ? 'drop-hint' : 'drop-path'}>
        {props.path ?? 'Drop a file or click to select a file'}
      </span>
    </button>
  );
}
