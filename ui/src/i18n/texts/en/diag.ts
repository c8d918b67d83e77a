// Texts of the Diagnostics page, its watches and results (namespace diag), in English.

export const diag = {
  title: "Diagnostics", description: "Ping, traceroute, TCP port and DNS — straight from this computer",
  kinds: { ping: "ping", traceroute: "traceroute", tcp: "TCP port" },
  tabs: { label: "Check type", ping: "Ping", traceroute: "Traceroute", tcp: "TCP port", dns: "DNS" },
  units: { ms: "{value} ms", percent: "{value}%", seconds: "{value} s", msShort: "ms" },
  form: { label: "Check settings" },
  target: {
    label: "Target", placeholder: "Host from ~/.ssh/config, name or IP address", hosts: "Hosts from ~/.ssh/config",
    noHosts: "No such host in ~/.ssh/config — the check uses the address as typed.",
    problems: {
      empty: "Enter a host, name or IP address.", tooLong: "Too long: 253 characters at most.",
      leadingDash: "A target cannot start with “-”.", badChars: "Only Latin letters, digits and . : _ [ ] - are allowed.",
    },
    proxyJump: "{alias} is reached through {via} ({what}), but diagnostics run directly from this computer, not through the jump host. The address {host} may not be reachable from here.",
  },
  options: {
    count: "Packets", attempts: "Attempts", continuous: "Continuous", continuousHint: "Until stopped, 24 hours at most",
    interval: "Interval", port: "Port", portPlaceholder: "SSH: {port}", maxHops: "Max hops",
  },
  watch: {
    label: "Availability notifications", onUp: "Notify when it becomes available", onDown: "Notify if it stops responding",
    stopOnUp: "Stop after the notification",
    hint: "The check keeps running in the background while you work elsewhere or the window is minimised. Waiting for availability is always continuous.",
  },
  actions: {
    start: "Start", stop: "Stop", stopping: "Stopping…", resolve: "Look up addresses", copy: "Copy result",
    copied: "Result copied", dismiss: "Clear result", limit: "4 checks are already running — stop one to start another.",
  },
  run: {
    label: "Check result",
    title: { ping: "Ping {target}", traceroute: "Traceroute {target}", tcp: "TCP {target}" },
    status: { starting: "Starting…", running: "Running", stopping: "Stopping…", done: "Finished", stopped: "Stopped", failed: "Error" },
    state: { unknown: "State not known yet", up: "Responding", down: "Not responding" },
    alreadyUp: "The host was already responding at the start — the wait ended without a notification.",
    waitOver: "The host is responding again — the wait is over.", started: "Started at {time}", continuous: "continuous",
    progress: "{done} of {count}", stateLine: "State: {state}",
    detached: "This check was started before the window reloaded: its individual answers are not available, only the counters.",
  },
  empty: {
    ping: {
      title: "No ping yet",
      text: "Send ICMP echo requests and see latency and loss. Turn on “Continuous” or a notification to wait until the host answers again.",
    },
    traceroute: { title: "No route traced yet", text: "Traceroute shows every hop on the way from this computer to the host and the latency to it." },
    tcp: {
      title: "No port checked yet",
      text: "The check connects to a port (the host's SSH port by default) and shows whether it is open and how long a connection takes.",
    },
  },
  tiles: {
    label: "Totals", sent: "Sent", attempts: "Attempts", received: "{count} received", open: "{count} open", loss: "Loss",
    minAvgMax: "Min / avg / max", jitter: "Jitter", state: "State", hops: "Hops", answered: "{count} answered",
    lastHop: "Last hop", lastRtt: "Latency to hop",
  },
  chart: {
    title: "Latency", caption: "last {count} of {limit}",
    label: "Latency chart: {count} values, minimum {min}, maximum {max}, latest {last}, {lost} lost", latency: "latency",
    lost: "lost", empty: "The chart appears after the first answers.", current: "Now",
  },
  table: {
    label: "Answers", seq: "#", time: "Time", address: "Address", rtt: "Latency", ttl: "TTL", result: "Result", hop: "Hop",
    noAnswer: "no answer", truncated: "Showing the last {limit} rows — older ones are not kept.",
    waiting: "Waiting for the first answers…",
  },
  tcp: {
    open: "open",
    errors: { refused: "connection refused", timeout: "timed out", unreachable: "unreachable", reset: "connection reset", failed: "error" },
  },
  dns: {
    title: "DNS {target}", resolving: "Looking up addresses…", host: "Host name", port: "SSH port", addresses: "Addresses",
    count: "{count, plural, one {# address} other {# addresses}}", copy: "Copy {address}", checked: "Checked at {time}",
    empty: "Enter a target and press “Look up addresses”: for a host from ~/.ssh/config its HostName and Port apply.",
    emptyTitle: "No addresses looked up yet", family: { v4: "IPv4", v6: "IPv6" },
  },
  watches: {
    title: "Active watches", count: "{count} of {max}", empty: "Nothing is being checked right now.",
    emptyHint: "Ping and TCP checks keep running in the background — find and stop them here.", show: "Show {target}",
    stop: "Stop the check of {target}", since: "since {time}", answers: "{received} of {sent} answered",
    waitUp: "waiting for an answer", watchDown: "watching for outages",
  },
  card: { watching: "Check running: {state}" },
  menu: { diagnose: "Diagnostics…", wait: "Wait until available", stopWait: "Stop waiting" },
  toast: {
    connect: "Connect", open: "Open diagnostics", pingUp: "{target} is answering ping again",
    pingDown: "{target} stopped responding", sshUp: "SSH port {endpoint} is open again",
    sshDown: "SSH port {endpoint} stopped responding", portUp: "Port {endpoint} is open again",
    portDown: "Port {endpoint} stopped responding", alreadyUp: "{target} is already responding — no need to wait",
    waiting: "Waiting for {target} to answer: Tessivar will tell you as soon as the host is available.",
    watchFailed: "The check of {target} stopped with an error",
  },
  log: {
    watchStarted: "Availability watch started ({kind})", watchEnded: "Availability watch finished",
    pingUp: "Answering ping again", pingDown: "Stopped answering ping", pingInitialUp: "Answers ping",
    pingInitialDown: "Does not answer ping", tcpUp: "Port {port} is open again", tcpDown: "Port {port} stopped responding",
    tcpInitialUp: "Port {port} is open", tcpInitialDown: "Port {port} does not respond", failed: "Diagnostics ({kind}) failed: {error}",
  },
  report: {
    title: { ping: "Tessivar · ping {target}", traceroute: "Tessivar · traceroute {target}", tcp: "Tessivar · TCP {target}" },
    started: "Started: {at}", dropped: "Earlier rows not kept: {count} (the last {limit} are)",
    probe: "#{seq}  {time}  {address}  {rtt}", probeTtl: "#{seq}  {time}  {address}  {rtt}  TTL={ttl}",
    probeLost: "#{seq}  {time}  no answer", tcp: "#{seq}  {time}  {result}  {rtt}", hop: "{hop}  {address}  {rtt}",
    error: "Error: {message}",
    summary: "Sent {sent}, received {received}, loss {loss}; min / avg / max {min} / {avg} / {max} ms; jitter {jitter} ms",
    route: "Hops: {hops}, answered: {answered}",
  },
};
