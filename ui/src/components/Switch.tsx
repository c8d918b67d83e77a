import * as RSwitch from "@radix-ui/react-switch";

// Apart from ui.tsx: the first page draws no switch, and the primitive stays out of its script.
export function Switch({
  checked, onCheckedChange, disabled, label, describedBy, testId,
}: { checked: boolean; onCheckedChange?: (v: boolean) => void; disabled?: boolean; label: string; describedBy?: string; testId?: string }) {
  return (
    <RSwitch.Root
      checked={checked}
      onCheckedChange={onCheckedChange}
      disabled={disabled}
      aria-label={label}
      aria-describedby={describedBy}
      data-testid={testId}
      className="relative h-5 w-9 shrink-0 rounded-full bg-line transition-colors disabled:opacity-50 data-[state=checked]:bg-accent"
    >
      <RSwitch.Thumb className="block h-4 w-4 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-[18px]" />
    </RSwitch.Root>
  );
}
