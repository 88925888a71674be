// Independent SQLCipher 4 client for tests: opens the database file given as the first argument with the
// raw key from DORV_TEST_DB_KEY (64 hex digits) and prints schema_version as JSON lines "version checksum".
'use strict';
const Database = require('@signalapp/sqlcipher').default;

const path = process.argv[2];
const key = process.env.DORV_TEST_DB_KEY || '';
if (!path || !/^[0-9a-f]{64}$/.test(key)) {
  console.error('usage: DORV_TEST_DB_KEY=<64 hex> node sqlcipher_reader.cjs <file>');
  process.exit(2);
}
const db = new Database(path);
try {
  db.pragma(`key = "x'${key}'"`);
  for (const row of db.prepare('SELECT version, checksum FROM schema_version ORDER BY version').all()) {
    console.log(`${row.version} ${row.checksum}`);
  }
} catch (e) {
  console.error(String(e && e.message ? e.message : e));
  process.exitCode = 1;
} finally {
  db.close();
}
