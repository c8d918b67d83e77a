// A fake shell for store tests: records every call and answers from a table; an answer may be
// a promise (to hold a call open) or throw (a failure record).
export type Call = { cmd: string; args: Record<string, unknown> };
export type Answer = (call: Call) => unknown;

export const calls: Call[] = [];

export function fakeShell(answers: Record<string, Answer>) {
  calls.length = 0;
  window.webkit = {
    messageHandlers: {
      tessivar: {
        postMessage: async (call: unknown) => {
          const c = call as Call;
          calls.push(c);
          const answer = answers[c.cmd];
          if (!answer) return { ok: false, error: `Command ${c.cmd} not found` };
          try {
            return { ok: true, value: await answer(c) };
          } catch (error) {
            return { ok: false, error };
          }
        },
      },
    },
  };
}

export function channelOf(call: Call, key: string): number {
  return (call.args[key] as { __tvChannel: number }).__tvChannel;
}

export function send(channel: number, message: unknown) {
  window.__tvChannels!.deliver([[channel, 0, message]]);
}

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

export const HOSTS = {
  configPath: "/home/u/.ssh/config",
  warnings: [],
  hosts: [
    { alias: "web", hostname: "10.0.0.5", port: 2222, user: "deploy", identityFiles: [], identitiesOnly: false, proxyJump: null, proxyCommand: null, serverAliveInterval: null, serverAliveCountMax: null },
    { alias: "db", hostname: "db.internal", port: 22, user: null, identityFiles: [], identitiesOnly: false, proxyJump: null, proxyCommand: null, serverAliveInterval: null, serverAliveCountMax: null },
  ],
};
