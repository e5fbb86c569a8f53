import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ConversionService, type ConversionResult, type Source } from '../conversion';
import { formatDuration } from '../duration';
import {
  extensionOf,
  findFormatByExtension,
  findFormatById,
  hasVisibleReadOptions,
  hasVisibleWriteOptions,
  inputFormats,
  outputFormats,
  sentFormatId,
  type OptionValues,
} from '../formats';
import { errorText, type Shell } from '../shell';
import { fitWindowToContent } from '../window';
import { CheckIcon, ChevronRight, CrossIcon, Spinner } from './icons';
import { OptionsForm } from './OptionsForm';
import { SourceSelector, type SourceTab } from './SourceSelector';

type SourceError = { type: 'file_error'; message: string };
type SourceState =
  | { type: 'selecting'; source: Source | null; error?: SourceError }
  | { type: 'created'; source: Source; fileId: string; error?: SourceError };
type ConversionState = { type: 'idle' } | { type: 'converting' } | { type: 'finished'; result: ConversionResult };


export function ConverterView({ shell }: { shell: Shell }) {
  const service = useMemo(() => new ConversionService(shell), [shell]);
  const rootRef = useRef<HTMLDivElement>(null);

  const [inputId, setInputId] = useState<string | null>(null);
  const [outputId, setOutputId] = useState<string | null>(null);
  const [readValues, setReadValues] = useState<OptionValues>({});
  const [writeValues, setWriteValues] = useState<OptionValues>({});
  const [readValid, setReadValid] = useState(true);
  const [writeValid, setWriteValid] = useState(true);
  const [showAll, setShowAll] = useState(false);
  const [outputPath, setOutputPath] = useState<string | null>(null);
  const [sourceState, setSourceState] = useState<SourceState>({ type: 'selecting', source: null });
  const [conversion, setConversion] = useState<ConversionState>({ type: 'idle' });
  const [tab, setTab] = useState<SourceTab>('file');
  const [localPath, setLocalPath] = useState<string | null>(null);
  const [url, setUrl] = useState('');
  const [text, setText] = useState('');

  // Convert runs across awaits; it reads the latest state through this ref.
  const latest = useRef({ inputId, outputId, readValues, writeValues, readValid, writeValid, outputPath, sourceState });
  latest.current = { inputId, outputId, readValues, writeValues, readValid, writeValid, outputPath, sourceState };

  const input = inputId === null ? undefined : findFormatById(inputId);
  const output = outputId === null ? undefined : findFormatById(outputId);

  const changeSource = (source: Source) => {
    if (source.type === 'local-file') setLocalPath(source.path);
    else if (source.type === 'url') setUrl(source.url);
    else setText(source.text);
    if (source.type !== 'rawText') {
      const detected = findFormatByExtension(extensionOf(source.type === 'url' ? source.url : source.path));
      if (detected !== undefined) setInputId(detected.id);
    }
    setSourceState((s) => ({ type: 'selecting', source, error: s.error }));
  };

  useEffect(() => fitWindowToContent(shell, rootRef.current!), [shell]);
  useEffect(
    () =>
      shell.onFileDrop((paths) => {
        if (paths.length === 0) return;
        setTab('file');
        changeSource({ type: 'local-file', path: paths[0] });
      }),
    [shell],
  );

  const pickFile = async () => {
    try {
      const path = await shell.openFileDialog();
      if (path !== null) changeSource({ type: 'local-file', path });
    } catch (e) {
      console.error(errorText(e));
    }
  };

  const pickOutputPath = async (defaultPath: string): Promise<string | null> => {
    try {
      return await shell.saveFileDialog(defaultPath);
    } catch (e) {
      console.error(errorText(e));
      return null;
    }
  };

  const convert = async () => {
    setShowAll(true);
    const s = latest.current;
    const inEntry = s.inputId === null ? undefined : findFormatById(s.inputId);
    const outEntry = s.outputId === null ? undefined : findFormatById(s.outputId);
    if (inEntry === undefined || outEntry === undefined || !s.readValid || !s.writeValid) return;

    const state = s.sourceState;
    let fileId: string;
    if (state.type === 'created') {
      fileId = state.fileId;
    } else if (state.source !== null) {
      const source = state.source;
      try {
        fileId = (await service.createFile(source)).fileId;
      } catch (e) {
        setSourceState((cur) =>
          cur.source === source ? { ...cur, error: { type: 'file_error', message: errorText(e) } } : cur,
        );
        return;
      }
      // The user may have changed the source meanwhile; the newer one wins.
      if (latest.current.sourceState.source !== source) return;
      setSourceState({ type: 'created', source, fileId });
    } else {
      return;
    }

    let path = latest.current.outputPath;
    if (path === null) {
      path = await pickOutputPath(`untitled.${outEntry.extension}`);
      if (path === null) return;
      setOutputPath(path);
    }

    setConversion({ type: 'converting' });
    const now = latest.current;
    const result = await service.convertFile({
      fileId,
      input: { format: sentFormatId(inEntry), options: now.readValues },
      output: { filename: path, format: sentFormatId(outEntry), options: now.writeValues },
    });
    setConversion({ type: 'finished', result });
  };

  const changeOutputPath = async () => {
    if (outputPath === null) return;
    const path = await pickOutputPath(outputPath);
    if (path !== null) setOutputPath(path);
  };

  return (
    <div class="screen" ref={rootRef}>
      <header class="format-bar">
        <select
          id="input-format"
          class="control format-select"
          aria-label="Input format"
          value={inputId ?? ''}
          onChange={(e) => setInputId(e.currentTarget.value)}
        >
          <option value="" disabled>
            Input format
          </option>
          {inputFormats().map((f) => (
            <option key={f.id} value={f.id}>
              {f.title}
            </option>
          ))}
        </select>
        <ChevronRight />
        <select
          id="output-format"
          class="control format-select"
          aria-label="Output format"
          value={outputId ?? ''}
          onChange={(e) => {
            setOutputId(e.currentTarget.value);
            setOutputPath(null);
          }}
        >
          <option value="" disabled>
            Output format
          </option>
          {outputFormats().map((f) => (
            <option key={f.id} value={f.id}>
              {f.title}
            </option>
          ))}
        </select>
      </header>

      <section class="source-panel" aria-label="Source">
        <SourceSelector
          tab={tab}
          onTab={setTab}
          pasteAllowed={input?.isPlainText === true}
          localPath={localPath}
          url={url}
          text={text}
          onPickFile={pickFile}
          onSource={changeSource}
        />
        {sourceState.error !== undefined && (
          <div class="alert" role="alert">
            {sourceState.error.message}
          </div>
        )}
      </section>

      <section class="options-grid">
        <div class="options-column">
          {input !== undefined && (
            <>
              <h2 class="options-header">{input.title} input options</h2>
              {!hasVisibleReadOptions(input) && <p class="no-options">This format does not have any input options.</p>}
              <OptionsForm
                entry={input}
                direction="read"
                values={readValues}
                showAllMessages={showAll}
                onChange={setReadValues}
                onValidityChange={setReadValid}
              />
            </>
          )}
        </div>
        <div class="options-divider" aria-hidden="true" />
        <div class="options-column">
          {output !== undefined && (
            <>
              <h2 class="options-header">{output.title} output options</h2>
              {!hasVisibleWriteOptions(output) && <p class="no-options">This format does not have any output options.</p>}
              <OptionsForm
                entry={output}
                direction="write"
                values={writeValues}
                showAllMessages={showAll}
                onChange={setWriteValues}
                onValidityChange={setWriteValid}
              />
            </>
          )}
        </div>
      </section>

      <footer class="footer">
        <StatusLine state={conversion} />
        <div class="footer-actions">
          <button type="button" id="convert" class="primary" disabled={input === undefined || output === undefined} onClick={convert}>
            Convert
          </button>
          {outputPath !== null && (
            <div class="output-path">
              <span class="output-path-text" title={outputPath}>
                {outputPath}
              </span>
              <button type="button" id="change-output" class="link" onClick={changeOutputPath}>
                Change
              </button>
            </div>
          )}
        </div>
      </footer>
    </div>
  );
}

function StatusLine({ state }: { state: ConversionState }) {
  return (
    <div class="status" id="status" role="status" aria-live="polite">
      {state.type === 'converting' && (
        <>
          <Spinner />
          <span>Converting...</span>
        </>
      )}
      {state.type === 'finished' && state.result.status === 'error' && (
        <>
          <CrossIcon />
          <span class="status-error">Conversion failed: {state.result.error}</span>
        </>
      )}
      {state.type === 'finished' && state.result.status === 'ok' && (
        <>
          <CheckIcon />
          <span class="status-ok">Converted in {formatDuration(state.result.finishedAt - state.result.startedAt)}</span>
        </>
      )}
    </div>
  );
}
