// Regenerates deep_link_fixtures.json: what the WHATWG URL parser (Node's URL) makes of each input,
// the reference the deep-link handler's parsing is tested against.
//   node tests/oauth/deep_link_fixtures.mjs > tests/oauth/deep_link_fixtures.json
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
