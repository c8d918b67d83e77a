import { initials } from "../lib/account";

/** The account's initials in a round badge (the Connections sidebar's card and the account section). */
export function Avatar({ name, size = 40 }: { name: string; size?: number }) {
  return (
    <span className="flex shrink-0 items-center justify-center rounded-full bg-accent-soft font-semibold text-accent-text"
      style={{ width: size, height: size, fontSize: size * 0.38 }} aria-hidden data-testid="account-avatar">
      {initials(name)}
    </span>
  );
}
