// An egress guard for browser journeys: proves that the page talks to nobody it should not, and that mail
// never leaves the machine.
//
// - A request to a host that is neither loopback nor a registered stand-in is a violation, and is blocked.
// - A request that leaves the machine (a non-loopback host, or a loopback fake registered as standing in for a
//   remote service such as the product's API server) and carries the fixture mailbox's canary in its address
//   or body is a violation.
// Redirects are seen too: every request the browser makes, redirected or not, passes the checks.

/** A string that appears only in the fixture mailbox; it may reach this machine's model server, nothing else. */
export const MAIL_CANARY = 'CANARY-c4n4ry-7f3a9c';

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

/**
 * `remote`: origins (https://api.dorv.io, or a 127.0.0.1 fake standing in for it) that stand in for services
 * off this machine; the test answers non-loopback ones itself (context.route) before or after installing.
 */
export async function installEgressGuard(context, { remote = [], canary = MAIL_CANARY } = {}) {
  const remoteOrigins = new Set(remote);
  const violations = [];
  const inspect = (request) => {
    const raw = request.url();
    if (raw.startsWith('data:') || raw.startsWith('blob:')) return;
    const url = new URL(raw);
    const standIn = remoteOrigins.has(url.origin);
    const loopback = LOOPBACK.has(url.hostname);
    if (!loopback && !standIn) violations.push(`request to a host that is no fake: ${request.method()} ${raw}`);
    if (loopback && !standIn) return;
    const body = request.postDataBuffer()?.toString('utf8') ?? '';
    if (raw.includes(canary) || body.includes(canary)) violations.push(`mail content left the machine: ${request.method()} ${raw}`);
  };
  context.on('request', inspect);
  // Block the unknown hosts so nothing actually leaves; stand-ins are answered by routes the test adds.
  await context.route(
    (url) => !LOOPBACK.has(url.hostname) && !remoteOrigins.has(url.origin),
    (route) => route.abort('blockedbyclient'),
  );
  return {
    violations,
    assertClean(assert) {
      assert.deepEqual(violations, [], 'egress guard');
    },
  };
}
