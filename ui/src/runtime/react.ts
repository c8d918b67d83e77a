// The page's React: Preact's compatible layer, which vite.config.ts puts behind every import of
// "react" and "react-dom" (the libraries' too), with the differences from React that our page
// would feel mended here.
import { Component, createElement, options, type ComponentChildren, type VNode } from "preact";
import compat, { createPortal as portalInPreact } from "preact/compat";
import { act as actInPreact } from "preact/test-utils";

// @ts-expect-error: the layer's types declare it one CommonJS value; its module exports each name.
export * from "preact/compat";

// React hands an event inside a portal to the handlers of the portal's place in the tree as well
// (a menu's submenu is inside the menu for its pointer and focus handlers, a dialog's popup
// inside the dialog); the layer leaves the event to the page's elements alone. The element where
// a portal's content sits and the element that holds the portal in the tree are paired here, and
// a listener on the portal's container runs the holder's handlers, and theirs above, in React's
// order: capture handlers before the content's, bubbling ones after (unless propagation stopped).
const portalHolders = new WeakMap<Node, Element>();
const listenedContainers = new WeakSet<Node>();
const PORTAL_EVENTS = [
  "click", "auxclick", "contextmenu", "dblclick", "keydown", "keyup", "input", "change", "submit", "wheel",
  "pointerdown", "pointerup", "pointermove", "pointerover", "pointerout", "pointercancel",
  "mousedown", "mouseup", "mousemove", "mouseover", "mouseout",
  "focus", "blur", "focusin", "focusout", "dragstart", "dragover", "drop", "dragend",
];

// Preact's own names: a component's vnode, a vnode's parent and first element, an element's handlers.
type Internals = { __v?: InternalVNode };
type InternalVNode = { type: unknown; __?: InternalVNode; __e?: Node | null };
type Handlers = Record<string, ((event: Event) => unknown) | null | undefined>;

/** The elements above a portal's content, in the tree, that the event would not reach by itself. */
function holdersOf(target: Node, container: Node): Element[] {
  let node: Node | null = target;
  let holder: Element | undefined;
  while (node && node !== container && !(holder = portalHolders.get(node))) node = node.parentNode;
  const path: Element[] = [];
  let el: Node | null | undefined = holder;
  while (el && !el.contains(container)) {
    path.push(el as Element);
    el = portalHolders.get(el) ?? el.parentNode;
  }
  return path;
}

function runHandlers(el: Element, event: Event, capture: boolean): void {
  const handlers = (el as Element & { __e?: Handlers }).__e;
  if (!handlers) return;
  for (const key in handlers) {
    const handler = handlers[key];
    if (typeof handler !== "function") continue;
    const plain = key.replace(/(PointerCapture)$|Capture$/i, "$1");
    let type = plain.slice(2);
    if (type[0] < "a") type = type.toLowerCase();
    if (type !== event.type || (plain !== key) !== capture) continue;
    const seen = new Proxy(event, {
      get(target, name) {
        if (name === "currentTarget") return el;
        const value = Reflect.get(target, name);
        return typeof value === "function" ? value.bind(target) : value;
      },
    });
    handler(options.event ? options.event(seen) : seen);
  }
}

function listenAt(container: Node): void {
  if (listenedContainers.has(container)) return;
  listenedContainers.add(container);
  for (const type of PORTAL_EVENTS) {
    container.addEventListener(type, (event) => {
      if (event.target instanceof Node) for (const el of holdersOf(event.target, container).reverse()) runHandlers(el, event, true);
    }, true);
    container.addEventListener(type, (event) => {
      if (!(event.target instanceof Node)) return;
      for (const el of holdersOf(event.target, container)) {
        if (event.cancelBubble) return;
        runHandlers(el, event, false);
      }
    });
  }
}

class PortalContent extends Component<{ container: Node; children?: ComponentChildren }> {
  componentDidMount() { this.pair(); }
  componentDidUpdate() { this.pair(); }
  pair() {
    const vnode = (this as unknown as Internals).__v;
    const content = vnode?.__e;
    let up = vnode?.__;
    while (up && typeof up.type !== "string") up = up.__;
    const holder = up?.__e;
    if (content && holder instanceof Element) {
      portalHolders.set(content, holder);
      listenAt(this.props.container);
    }
  }
  render() { return this.props.children; }
}

export function createPortal(children: ComponentChildren, container: Element | DocumentFragment) {
  return portalInPreact(createElement(PortalContent, { container }, children), container);
}

export default { ...compat, createPortal };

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
