// Small inline icons (stroke-based, sized by the font), so the page loads nothing from outside.
const Svg = (props: { children: preact.ComponentChildren; class?: string; label?: string }) => (
  <svg
    class={`icon ${props.class ?? ''}`}
    viewBox="0 0 24 24"
    fill="none"
    stroke="currentColor"
    stroke-width="2"
    stroke-linecap="round"
    stroke-linejoin="round"
    aria-hidden={props.label === undefined}
    aria-label={props.label}
    role={props.label === undefined ? undefined : 'img'}
  >
    {props.children}
  </svg>
);

export const ChevronRight = () => (
  <Svg class="icon-chevron">
    <path d="M9 6l6 6-6 6" />
  </Svg>
);

export const DocumentIcon = () => (
  <Svg class="icon-document">
    <path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z" />
    <path d="M14 3v5h5" />
    <path d="M9 13h6M9 17h6" />
  </Svg>
);

export const CheckIcon = () => (
  <Svg class="icon-check" label="Success">
    <circle cx="12" cy="12" r="9" />
    <path d="M8 12.5l2.5 2.5L16 9.5" />
  </Svg>
);

export const CrossIcon = () => (
  <Svg class="icon-cross" label="Error">
    <circle cx="12" cy="12" r="9" />
    <path d="M9 9l6 6M15 9l-6 6" />
  </Svg>
);

export const Spinner = () => <span class="spinner" role="progressbar" aria-label="Converting" />;
