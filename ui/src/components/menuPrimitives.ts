// The menu and popover primitives, a script of their own: the first page draws none of them, so
// they load after its first paint (or at the first touch of a trigger, if that comes sooner).
export * as DM from "@radix-ui/react-dropdown-menu";
export * as CM from "@radix-ui/react-context-menu";
export * as Popover from "@radix-ui/react-popover";
