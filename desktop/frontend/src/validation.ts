import type { OptionMap, OptionValues } from './formats';

export const REQUIRED = 'This field is required';

// One message per invalid option; empty when the values are valid. Hidden options are fixed by the
// page and never validated.
export function validateOptions(options: OptionMap | null, values: OptionValues): Record<string, string> {
  const messages: Record<string, string> = {};
  for (const [key, option] of Object.entries(options ?? {})) {
    const value = values[key] ?? null;
    let message: string | undefined;
    switch (option.type) {
      case 'select':
        if (option.required && (value === null || value === '')) message = REQUIRED;
        if (option.options.length > 0 && !option.options.some((o) => o.value === value)) {
          const allowed = option.options.map((o) => `\`${o.value === null ? 'null' : o.value}\``).join(', ');
          message = `Invalid value, please select one of ${allowed}`;
        }
        break;
      case 'text':
        if (option.required && (value === null || value === '')) message = REQUIRED;
        break;
      case 'number':
        if (option.required && value === null) message = REQUIRED;
        else if (typeof value === 'number') {
          if (option.min !== undefined && value < option.min) message = `Value must be at least ${option.min}`;
          else if (option.max !== undefined && value > option.max) message = `Value must be at most ${option.max}`;
        }
        break;
      case 'checkbox':
        if (option.required && value !== true) message = REQUIRED;
        break;
      case 'hidden':
        break;
    }
    if (message !== undefined) messages[key] = message;
  }
  return messages;
}
