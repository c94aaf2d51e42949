// The DuckDB peer of the diff and history benchmarks: what a data user writes instead of
// korvel-ranvik-cli, with DuckDB's Node.js binding (@duckdb/node-api, installed into
// node_modules beside this file by bench/run).
//
//   node duckdb/peer.mjs diff OLD.csv NEW.csv OUT.csv
//       `diff OLD NEW --format csv`: both exports read with read_csv, a FULL OUTER JOIN on the
//       member's name, the same columns written with COPY ... TO, NEW's members in rank order (an
//       export's own order), then those only in OLD in OLD's. Names are read back as they were
//       before the export's spreadsheet guard, and written with it again.
//   node duckdb/peer.mjs history FOLDER OUT.csv
//       `history FOLDER --format csv`: every YYYY-MM-DD.csv of FOLDER (or .csv.zst and .csv.gz, as
//       track keeps the older ones) read with one read_csv, the members, experience median
//       (quantile_disc, the nearest rank) and members per level of each snapshot, and joined and left
//       by a join of each snapshot with the one before, counted as diff's report counts them (only
//       within the ranks the other snapshot covers, and none against a snapshot that may have
//       stopped early or starts late; in a folder with track's record.jsonl every snapshot is whole).
//
// Prints "after_start SECONDS" on stderr: the time after the binding is loaded and the database
// opened.
import { DuckDBInstance } from '@duckdb/node-api';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const started = performance.now();
const instance = await DuckDBInstance.create(':memory:');
const db = await instance.connect();
const opened = performance.now();

const quote = (text) => "'" + text.replaceAll("'", "''") + "'";
const columns = "{'forum':'VARCHAR','page':'VARCHAR','rank':'VARCHAR','name':'VARCHAR','level':'VARCHAR'," +
  "'experience':'VARCHAR','rank_change':'VARCHAR'}";
const readCsv = (files, extra = '') =>
  `read_csv(${files}, header=true, columns=${columns}, quote='"', escape='"', delim=','${extra})`;

async function diff(oldPath, newPath, outPath) {
  // A cell the export guarded: an apostrophe, then apostrophes and what a spreadsheet would run.
  const unguard = (c) => `CASE WHEN regexp_matches(${c}, '^''''*[=+\\-@\\t\\r]') THEN substr(${c}, 2) ELSE ${c} END`;
  const side = (path) => `SELECT ${unguard('name')} AS name, TRY_CAST(rank AS BIGINT) AS r,
      TRY_CAST(level AS BIGINT) AS l, TRY_CAST(experience AS BIGINT) AS e FROM ${readCsv(quote(path))}`;
  const guarded = `regexp_matches(name, '^''*[=+\\-@\\t\\r]') AND NOT regexp_matches(name, '^[+-]?[0-9]+(\\.[0-9]+)?$')
      AND name <> '-'`;
  await db.run(`CREATE TEMP TABLE o AS ${side(oldPath)}`);
  await db.run(`CREATE TEMP TABLE n AS ${side(newPath)}`);
  await db.run(`COPY (
      SELECT CASE WHEN ${guarded} THEN '''' || name ELSE name END AS name,
             CASE WHEN o_r IS NULL AND o_in IS NULL THEN 'joined' WHEN n_in IS NULL THEN 'left' ELSE 'stayed' END AS status,
             o_r AS old_rank, n_r AS new_rank, o_r - n_r AS places_up, o_l AS old_level, n_l AS new_level,
             o_e AS old_experience, n_e AS new_experience, n_e - o_e AS experience_gained
      FROM (SELECT name, n.r AS n_r, n.l AS n_l, n.e AS n_e, o.r AS o_r, o.l AS o_l, o.e AS o_e,
                   n.name AS n_in, o.name AS o_in
            FROM n FULL OUTER JOIN o USING (name))
      ORDER BY n_in IS NULL, n_r, o_r
    ) TO ${quote(outPath)} (HEADER, DELIMITER ',')`);
}

async function history(folder, outPath) {
  // The snapshots as track keeps them: the newest plain, the older ones compressed (read_csv tells
  // .zst and .gz by the name's ending).
  const files = readdirSync(folder).filter((f) => /^\d{4}-\d{2}-\d{2}\.csv(\.zst|\.gz)?$/.test(f)).sort();
  const list = '[' + files.map((f) => quote(join(folder, f))).join(',') + ']';
  await db.run(`CREATE TEMP TABLE rows AS
      SELECT regexp_extract(filename, '(\\d{4}-\\d{2}-\\d{2})\\.csv(\\.zst|\\.gz)?$', 1) AS snapshot, name,
             TRY_CAST(rank AS UBIGINT) AS r, TRY_CAST(level AS UINTEGER) AS lv, TRY_CAST(experience AS UBIGINT) AS e
      FROM ${readCsv(list, ', filename=true')}`);
  let levels = '';
  for (let level = 1; level <= 18; ++level) levels += `, count(*) FILTER (WHERE lv = ${level}) AS level_${level}`;
  await db.run(`CREATE TEMP TABLE snaps AS
      SELECT snapshot, row_number() OVER (ORDER BY snapshot) AS k, count(*) AS members, min(r) AS first, max(r) AS last,
             quantile_disc(e, 0.5) AS median ${levels},
             count(*) FILTER (WHERE lv IS NULL OR lv < 1 OR lv > 18) AS level_other
      FROM rows GROUP BY snapshot`);
  await db.run(`CREATE TEMP TABLE keyed AS SELECT s.k, rows.* FROM rows JOIN snaps s USING (snapshot)`);
  // Whether a snapshot A may have missed a member its neighbour B has: it stops on a full page no
  // further than B, or starts above rank 1 no earlier than B. Never in a folder track keeps (it has
  // its record.jsonl): track puts a snapshot there only once its walk reached the ranking's end, so
  // each covers every rank and a member missing from it is not in the forum.
  const whole = existsSync(join(folder, 'record.jsonl'));
  const covered = (r, s) => whole ? 'TRUE' : `(${r} IS NULL OR ${r} BETWEEN ${s}.first AND ${s}.last)`;
  const mayMiss = (a, b) => whole ? 'false' : `(${a}.first IS NOT NULL AND (
      (${a}.last % 20 = 0 AND (${b}.first IS NULL OR ${a}.last <= ${b}.last)) OR
      (${a}.first <> 1 AND (${b}.first IS NULL OR ${a}.first >= ${b}.first))))`;
  await db.run(`CREATE TEMP TABLE joins AS
      SELECT b.k, count(*) AS joined_all
      FROM keyed b JOIN snaps prev ON prev.k = b.k - 1
      LEFT JOIN keyed a ON a.k = b.k - 1 AND a.name = b.name
      WHERE a.name IS NULL AND ${covered('b.r', 'prev')}
      GROUP BY b.k`);
  await db.run(`CREATE TEMP TABLE leaves AS
      SELECT a.k + 1 AS k, count(*) AS left_all
      FROM keyed a JOIN snaps cur ON cur.k = a.k + 1
      LEFT JOIN keyed b ON b.k = a.k + 1 AND b.name = a.name
      WHERE b.name IS NULL AND ${covered('a.r', 'cur')}
      GROUP BY a.k`);
  await db.run(`CREATE TEMP TABLE moves AS
      SELECT cur.k, coalesce(joined_all, 0) AS joined_all, coalesce(left_all, 0) AS left_all,
             ${mayMiss('prev', 'cur')} AS prev_may_miss, ${mayMiss('cur', 'prev')} AS cur_may_miss
      FROM snaps cur JOIN snaps prev ON prev.k = cur.k - 1
      LEFT JOIN joins j ON j.k = cur.k LEFT JOIN leaves l ON l.k = cur.k`);
  let levelColumns = '';
  for (let level = 1; level <= 18; ++level) levelColumns += `, level_${level}`;
  await db.run(`COPY (
      SELECT snapshot, members,
             CASE WHEN m.k IS NULL THEN NULL WHEN prev_may_miss THEN 0 ELSE joined_all END AS joined,
             CASE WHEN m.k IS NULL THEN NULL WHEN cur_may_miss THEN 0 ELSE left_all END AS "left",
             median AS experience_median ${levelColumns}, level_other
      FROM snaps LEFT JOIN moves m USING (k) ORDER BY k
    ) TO ${quote(outPath)} (HEADER, DELIMITER ',')`);
}

const [mode, ...args] = process.argv.slice(2);
if (mode === 'diff') await diff(...args);
else if (mode === 'history') await history(...args);
else {
  console.error('usage: peer.mjs diff OLD NEW OUT | history FOLDER OUT');
  process.exit(2);
}
process.stderr.write(`after_start ${((performance.now() - opened) / 1000).toFixed(6)}\n`);
void started;
