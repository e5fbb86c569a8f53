import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  defaultOptionValues,
  optionsOf,
  type Direction,
  type FormatDefinition,
  type OptionDefinition,
  type OptionValue,
  type OptionValues,
} from '../formats';
import { validateOptions } from '../validation';

export interface OptionsFormProps {
  entry: FormatDefinition;
  direction: Direction;
  values: OptionValues;
  showAllMessages: boolean;
  onChange: (values: OptionValues) => void;
  onValidityChange: (valid: boolean) => void;
}

function sameValues(a: OptionValues, b: OptionValues): boolean {
  const ka = Object.keys(a);
  return ka.length === Object.keys(b).length && ka.every((k) => k in b && a[k] === b[k]);
}

// The values a newly chosen entry starts from: its defaults, then whatever the user already set
// (a tab delimiter survives TSV -> CSV), then the entry's fixed values.
export function valuesForEntry(entry: FormatDefinition, direction: Direction, current: OptionValues): OptionValues {
  const next: OptionValues = { ...defaultOptionValues(entry, direction), ...current };
  for (const [key, option] of Object.entries(optionsOf(entry, direction) ?? {})) {
    if (option.type === 'hidden') next[key] = option.value;
  }
  return next;
}

export function OptionsForm(props: OptionsFormProps) {
  const { entry, direction, values, showAllMessages, onChange, onValidityChange } = props;
  const options = optionsOf(entry, direction);
  // Touched keys outlive a change of format: a field edited once keeps showing its message.
  const [touched, setTouched] = useState<ReadonlySet<string>>(new Set());
  const messages = useMemo(() => validateOptions(options, values), [options, values]);

  // Before the browser paints, so that no user edit can land between the render and the reset.
  useLayoutEffect(() => {
    const next = valuesForEntry(entry, direction, values);
    if (!sameValues(next, values)) onChange(next);
    // Only a change of entry resets the values; edits go through `edit`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entry.id, direction]);

  useEffect(() => {
    onValidityChange(Object.keys(messages).length === 0);
  }, [messages, entry.id]);

  if (options === null) return null;

  const edit = (key: string, value: OptionValue) => {
    setTouched((t) => (t.has(key) ? t : new Set(t).add(key)));
    onChange({ ...values, [key]: value });
  };

  return (
    <div class="options-form">
      {Object.entries(options).map(([key, option]) => {
        if (option.type === 'hidden') return null;
        const shown = showAllMessages || touched.has(key) ? messages[key] : undefined;
        return (
          <Field
            key={key}
            id={`${direction}-${key}`}
            option={option}
            value={values[key] ?? null}
            message={shown}
            onInput={(v) => edit(key, v)}
          />
        );
      })}
    </div>
  );
}

interface FieldProps {
  id: string;
  option: Exclude<OptionDefinition, { type: 'hidden' }>;
  value: OptionValue;
  message: string | undefined;
  onInput: (value: OptionValue) => void;
}

function Field({ id, option, value, message, onInput }: FieldProps) {
  const invalid = message !== undefined;
  const messageId = `${id}-message`;
  const aria = { 'aria-invalid': invalid, 'aria-describedby': invalid ? messageId : undefined };
  let control;
  switch (option.type) {
    case 'select': {
      const index = option.options.findIndex((o) => o.value === value);
      control = (
        <select
          id={id}
          class={invalid ? 'control invalid' : 'control'}
          value={index >= 0 ? String(index) : ''}
          onChange={(e) => onInput(option.options[Number(e.currentTarget.value)]?.value ?? null)}
          {...aria}
        >
          {option.options.map((o, i) => (
            <option key={i} value={String(i)}>
              {o.label}
            </option>
          ))}
        </select>
      );
      break;
    }
    case 'checkbox':
      return (
        <div class="field field-checkbox">
          <label class="checkbox">
            <input
              id={id}
              type="checkbox"
              checked={value === true}
              onChange={(e) => onInput(e.currentTarget.checked)}
              {...aria}
            />
            <span>{option.title}</span>
          </label>
          {invalid && <p id={messageId} class="field-message">{message}</p>}
        </div>
      );
    case 'text':
      control = (
        <input
          id={id}
          type="text"
          class={invalid ? 'control invalid' : 'control'}
          value={typeof value === 'string' ? value : ''}
          onInput={(e) => onInput(e.currentTarget.value)}
          spellcheck={false}
          {...aria}
        />
      );
      break;
    case 'number':
      control = <NumberInput id={id} value={value} invalid={invalid} aria={aria} onInput={onInput} min={option.min} max={option.max} />;
      break;
  }
  return (
    <div class="field">
      <label for={id} class="field-title">
        {option.title}
      </label>
      {control}
      {invalid && <p id={messageId} class="field-message">{message}</p>}
    </div>
  );
}

const parseNumber = (text: string): number | null => {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
};

// Not a controlled input: rewriting the text while the user types "12." would eat the dot.
function NumberInput(props: {
  id: string;
  value: OptionValue;
  invalid: boolean;
  aria: Record<string, unknown>;
  min?: number;
  max?: number;
  onInput: (value: OptionValue) => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el === null) return;
    const wanted = typeof props.value === 'number' ? props.value : null;
    if (parseNumber(el.value) !== wanted) el.value = wanted === null ? '' : String(wanted);
  }, [props.value]);
  return (
    <input
      ref={ref}
      id={props.id}
      type="number"
      step="any"
      min={props.min}
      max={props.max}
      class={props.invalid ? 'control invalid' : 'control'}
      onInput={(e) => props.onInput(parseNumber(e.currentTarget.value))}
      {...props.aria}
    />
  );
}
