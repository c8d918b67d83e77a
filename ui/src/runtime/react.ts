// The page's React: Preact's compatible layer, which vite.config.ts puts behind every import of
// "react" and "react-dom" (the libraries' too), with the differences from React that our page
// would feel mended here.
import { options, type VNode } from "preact";
import { act as actInPreact } from "preact/test-utils";

// @ts-expect-error: the layer's types declare it one CommonJS value; its module exports each name.
export * from "preact/compat";
export { default } from "preact/compat";

// React calls a text field's onChange for every new value, however it arrives: typing (an
// "input" event) or a "change" event with a value the field was not drawn with (what a script or
// an automation's clear sends). The layer listens to "input" alone; a "change" listener beside it
// passes on only the values the handler has not been given, so a blur after typing stays silent.
type FieldProps = {
  type?: unknown;
  value?: unknown;
  onChange?: unknown;
  onChangeCapture?: unknown;
};

const reported = new WeakMap<EventTarget, string>();

function reportChangeEvents(vnode: VNode<FieldProps>): void {
  const { type, props } = vnode;
  if (type !== "input" && type !== "textarea") return;
  const onChange = props.onChange;
  // Files, boxes and radio buttons keep their "change" event, as in React.
  if (typeof onChange !== "function" || props.onChangeCapture !== undefined || /fil|che|rad/.test(String(props.type ?? ""))) return;
  const drawn = props.value == null ? undefined : String(props.value);
  vnode.props = {
    ...props,
    onChange: (event: Event) => {
      reported.set(event.currentTarget!, (event.currentTarget as HTMLInputElement).value);
      onChange(event);
    },
    onChangeCapture: (event: Event) => {
      const field = event.currentTarget as HTMLInputElement;
      if (field.value === (drawn ?? reported.get(field))) return;
      reported.set(field, field.value);
      onChange(event);
    },
  };
}

// React moves the focus to a field drawn with autoFocus once it is in the page; the layer would only
// write the attribute, which a browser honours for the document's first field alone. The focus
// comes from the field's ref, kept the same function from one drawing to the next (a new one would
// be called again at each).
type Ref = ((el: Element | null) => unknown) | { current: Element | null };
const focusedOnce = new WeakSet<Element>();
const focusRefs = new WeakMap<object, Ref>();

function focusOnMount(el: Element | null): void {
  if (el && !focusedOnce.has(el)) {
    focusedOnce.add(el);
    (el as HTMLElement).focus();
  }
}

function withFocus(ref: Ref | null | undefined): Ref {
  if (!ref) return focusOnMount;
  let both = focusRefs.get(ref);
  if (!both) {
    // As React does: the focus, then the ref (whose cleanup, if it returns one, is kept).
    both = (el: Element | null) => {
      focusOnMount(el);
      if (typeof ref === "function") return ref(el);
      ref.current = el;
    };
    focusRefs.set(ref, both);
  }
  return both;
}

function focusWhenDrawn(vnode: VNode<{ autoFocus?: unknown }>): void {
  const { type, props } = vnode;
  if (type !== "input" && type !== "textarea" && type !== "select" && type !== "button") return;
  if (!("autoFocus" in props)) return;
  const { autoFocus, ...rest } = props;
  vnode.props = rest;
  if (autoFocus) vnode.ref = withFocus(vnode.ref as Ref | null) as VNode["ref"];
}

// React's act (the testing library's way in): React runs the effects of a render made outside
// an act before anything else happens, Preact leaves them for the next frame; an act here runs
// those first, as React would have. Tests only: React's act is not in its production build either.
type Pending = { effects?: () => void };

function afterNextFrame(run: () => void): void {
  // As Preact's hooks do: the next frame, or 35 ms in a page that draws none.
  const done = () => {
    clearTimeout(timeout);
    cancelAnimationFrame(frame);
    setTimeout(run);
  };
  const timeout = setTimeout(done, 35);
  const frame = requestAnimationFrame(done);
}

// Once per runtime: the tests import this module anew when they reset their modules.
const installed = Symbol.for("tessivar.runtime");
const hooks = options as typeof options & { [installed]?: Pending };
if (!hooks[installed]) {
  const pending: Pending = (hooks[installed] = {});
  const next = options.vnode;
  options.vnode = (vnode) => {
    reportChangeEvents(vnode as VNode<FieldProps>);
    focusWhenDrawn(vnode as VNode<{ autoFocus?: unknown }>);
    next?.(vnode);
  };
  if (import.meta.env.MODE === "test") {
    const runEffects = () => {
      const effects = pending.effects;
      pending.effects = undefined;
      effects?.();
    };
    options.requestAnimationFrame = (effects) => {
      pending.effects = effects;
      afterNextFrame(runEffects);
    };
  }
}
const pending = hooks[installed]!;

export function act(callback: () => void | Promise<void>): Promise<void> {
  const effects = pending.effects;
  pending.effects = undefined;
  effects?.();
  return actInPreact(callback);
}
