// Regenerates deep_link_fixtures.json: what the WHATWG URL parser (Node's URL) makes of each input,
// the reference the deep-link handler's parsing is tested against.
//   node tests/accounts/deep_link_fixtures.mjs > tests/accounts/deep_link_fixtures.json
const inputs = [
  'dorv://auth/callback?code=4%2F0AbC&state=a+b&provider=gmail',
  'dorv://auth/callback?code=x&state=y',
  'DORV://auth/callback?code=x&state=y',
  'dorv://AUTH/callback?code=x&state=y',
  'dorv://auth/callback/?code=x&state=y',
  'dorv://auth/callback?code=only',
  'dorv://auth/callback?state=s&code=c1&code=c2',
  'dorv://auth/callback?code=%C3%A9t%C3%A9&state=%FF',
  'dorv://auth/other?code=x&state=y',
  'https://auth/callback?code=x&state=y',
  'dorv://auth/callback?code=&state=',
  'dorv://auth/callback?&&code=1&&state=2&',
  // What browsers accept although a strict RFC 3986 parser refuses it.
  'dorv://auth/callback?code=a b&state=c d',
  'dorv://auth/callback?code=a|b&state={x}',
  'dorv://auth/callback?code=%zz&state=100%',
  '  dorv://auth/callback?code=x&state=y  ',
  'dorv://auth/callback?code=x\ty&state=\ny',
  'dorv://auth/callback?code=\u00e9&state=`^`',
  'dorv://auth/x/../callback?code=x&state=y',
  'dorv://auth/./callback?code=x&state=y',
  'dorv://auth/callback/..?code=x&state=y',
  'dorv://auth/call%62ack?code=x&state=y',
  'dorv://user@auth/callback?code=x&state=y',
  'dorv://auth:443/callback?code=x&state=y',
  'dorv://auth:/callback?code=x&state=y',
  'dorv://auth/callback?code=x&state=y#frag',
  'dorv:auth/callback?code=x&state=y',
  'dorv:///callback?code=x&state=y',
  // What the standard refuses too.
  'dorv://a uth/callback?code=x&state=y',
  'dorv://au|th/callback?code=x&state=y',
  'dorv://auth:99999/callback?code=x&state=y',
  'dorv://auth:8a/callback?code=x&state=y',
  'dorv://[::1/callback?code=x&state=y',
  '1dorv://auth/callback?code=x&state=y',
  'not a url',
];
const rows = inputs.map((input) => {
  let url;
  try { url = new URL(input); } catch { return { input, valid: false }; }
  const params = new URLSearchParams(url.search);
  // A repeated name keeps its last value.
  const last = (name) => params.getAll(name).at(-1) ?? null;
  const isCallback = url.protocol === 'dorv:' && url.host === 'auth' && url.pathname === '/callback';
  return {
    input, valid: true, isCallback,
    code: last('code'), state: last('state'), provider: last('provider'),
  };
});
console.log(JSON.stringify(rows, null, 2));
