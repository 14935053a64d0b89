// The speech sample and the test microphone of the dictation tests: a file PCM of the test's
// .asoundrc reads 48 kHz 16-bit stereo from a FIFO that the test writes speech into.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { repoRoot, waitFor } from './harness.mjs';

// The PCM of the test's .asoundrc that a dictation records from once it is chosen.
export const TEST_MIC_ID = 'alsa:testmic';

export const JFK = path.join(repoRoot, 'third_party/whisper/node_modules/nodejs-whisper/cpp/whisper.cpp/bindings/go/samples/jfk.wav');

// One period the capture reads: 960 frames of 16-bit stereo (20 ms).
export const PERIOD_BYTES = 3840;

/**
 * The test microphone of the home `h`: its .asoundrc's PCMs read a FIFO that is written a
 * period every 20 ms, as a sound card would deliver, silence while nothing is queued.
 * `play(speech)` hands it `speech` and waits until it has taken all of it.
 */
export function testMicrophone(h) {
  const fifo = path.join(h.dir, 'mic.fifo');
  execFileSync('mkfifo', [fifo]);
  const queue = [];
  // Held open for reading and writing, so that the microphone's open does not wait; written
  // without blocking.
  const fd = fs.openSync(fifo, fs.constants.O_RDWR | fs.constants.O_NONBLOCK);
  const feeder = setInterval(() => {
    const chunk = queue.length ? queue.shift() : Buffer.alloc(PERIOD_BYTES);
    try { fs.writeSync(fd, chunk); } catch { /* full while nobody reads: dropped */ }
  }, 20);
  const pcm = (name) => `pcm.${name} {\n  type file\n  slave.pcm "null"\n  file "/dev/null"\n  infile "${fifo}"\n`
    + '  format "raw"\n  hint { show on description "Test microphone" }\n}\n';
  fs.writeFileSync(path.join(h.home, '.asoundrc'), pcm('!default') + pcm('testmic'));
  return {
    async play(speech) {
      for (let at = 0; at + PERIOD_BYTES <= speech.length; at += PERIOD_BYTES) queue.push(speech.subarray(at, at + PERIOD_BYTES));
      await waitFor(() => queue.length === 0, { what: 'the speech played' });
    },
    close() {
      clearInterval(feeder);
      fs.closeSync(fd);
    },
  };
}

// The 16-bit samples of the WAV file's data chunk.
export function wavSamples(file) {
  const b = fs.readFileSync(file);
  let at = 12;
  while (at + 8 <= b.length) {
    const len = b.readUInt32LE(at + 4);
    if (b.toString('latin1', at, at + 4) === 'data') return b.subarray(at + 8, at + 8 + len);
    at += 8 + len + (len & 1);
  }
  throw new Error('no data chunk');
}

// 16 kHz mono as 48 kHz stereo: each sample six times (three frames of two channels).
export function asMicFrames(mono) {
  const out = Buffer.alloc(mono.length * 6);
  for (let i = 0; i < mono.length / 2; i++) {
    const s = mono.readInt16LE(i * 2);
    for (let k = 0; k < 6; k++) out.writeInt16LE(s, (i * 6 + k) * 2);
  }
  return out;
}

// A text area over the window, labelled "Scratch note", holding `value` with the caret at its
// end and the keyboard: the field a dictation types into.
export function addScratchNote(driver, value, css = 'width:400px;height:120px') {
  return driver.executeScript(`const t = document.createElement('textarea');
    t.setAttribute('aria-label', 'Scratch note');
    t.style.cssText = 'position:fixed;left:120px;top:120px;z-index:60;background:#fff;' + arguments[1];
    t.value = arguments[0];
    document.body.appendChild(t);
    t.focus();
    t.selectionStart = t.selectionEnd = t.value.length;`, value, css);
}

// Chooses the test microphone by its own name in Settings › Dictation (which must be on
// screen). The test's .asoundrc also names it the default, but the system's ALSA
// configuration hands "default" to a sound server whenever it finds one running for this
// user (PulseAudio started by any program, at any time): the dictation would then record the
// server and never read the FIFO.
export async function chooseTestMicrophone(driver) {
  const option = await waitFor(() => driver.findElement(By.css(`select[aria-label="Microphone"] option[value="${TEST_MIC_ID}"]`)),
    { what: 'the test microphone in the list' });
  await option.click();
  await waitFor(() => driver.executeScript('return document.querySelector("select[aria-label=Microphone]").value === arguments[0]', TEST_MIC_ID),
    { what: 'the test microphone chosen' });
}
