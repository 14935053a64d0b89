// A running kivo whose executable file is replaced (an update installed in place, a rebuild)
// keeps working: spreadsheets are still read by its worker, and the path it gives agents and
// the interface names the installed file, not the kernel's name for the replaced one.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { binary, invokeOk, startApp, waitFor } from './lib/harness.mjs';

// A ZIP archive of stored (uncompressed) entries.
function makeZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(entries)) {
    const data = Buffer.from(text, 'utf8');
    const nameBuf = Buffer.from(name, 'utf8');
    const crc = zlib.crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18); local.writeUInt32LE(data.length, 22); local.writeUInt16LE(nameBuf.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6); central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20); central.writeUInt32LE(data.length, 24); central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, data);
    centrals.push(central, nameBuf);
    offset += 30 + nameBuf.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(centrals.length / 2, 8); end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(dir.length, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

const book = () => makeZip({
  'xl/workbook.xml': '<workbook xmlns:r="r"><sheets><sheet name="Only" sheetId="1" r:id="rId1"/></sheets></workbook>',
  'xl/_rels/workbook.xml.rels': '<Relationships><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
  'xl/worksheets/sheet1.xml': '<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1" t="inlineStr"><is><t>one</t></is></c></row></sheetData></worksheet>',
});

describe('after the executable file is replaced', () => {
  let app;
  let dir;
  let installed;
  let root;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kivo-replaced-'));
    installed = path.join(dir, 'kivo-desktop');
    fs.copyFileSync(binary, installed);
    fs.chmodSync(installed, 0o755);
    const project = path.join(dir, 'proj');
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'book.xlsx'), book());
    app = await startApp({ bin: installed });
    await waitFor(() => app.driver.executeScript('return !!window.__KIVO_INTERNALS__'), { what: 'the bridge' });
    ({ root } = await invokeOk(app.driver, 'project_open', { path: project }));
  });

  after(async () => {
    await app?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('spreadsheets are read and the executable path is the installed one', async () => {
    const page = { sheets: ['Only'], sheet: 'Only', startRow: 0, rows: [['1', 'one']], totalRows: 1, totalCols: 2, hasMore: false };
    assert.deepEqual(await invokeOk(app.driver, 'fs_read_sheet', { root, path: 'book.xlsx' }), page);
    // Replaced as an update replaces it: a new file renamed over the old one.
    const fresh = path.join(dir, '.kivo-desktop.new');
    fs.copyFileSync(binary, fresh);
    fs.chmodSync(fresh, 0o755);
    fs.renameSync(fresh, installed);
    // The running application's image is now the kernel's "… (deleted)".
    const images = fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map((p) => {
      try { return fs.readlinkSync(`/proc/${p}/exe`); } catch { return null; }
    });
    assert.ok(images.includes(`${installed} (deleted)`), 'the running image is named as replaced');
    assert.deepEqual(await invokeOk(app.driver, 'fs_read_sheet', { root, path: 'book.xlsx' }), page);
    assert.equal((await invokeOk(app.driver, 'control_status')).exePath, installed);
  });
});
