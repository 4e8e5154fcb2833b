#!/usr/bin/python3
"""Drives the web build's page in Debian's headless Chromium, through its
DevTools protocol (selenium with chromium-driver), and writes what the page
reported as JSON.

The site folder is served from 127.0.0.1 on a port the system picks, by a
server in this process; Chromium and its driver get a fresh profile in a
temporary folder and are ended, with the server, before this exits.
"""
import argparse
import base64
import functools
import http.server
import json
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

# How long a step waits for a few frames of the running page.
FRAMES_WAIT = 20

RENDERERS = {
    # ANGLE over the machine's OpenGL (Mesa's llvmpipe here); needs a display.
    'gl': ['--use-gl=angle', '--use-angle=gl', '--ignore-gpu-blocklist'],
    # Chromium's own software renderer.
    'swiftshader': ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-gpu'],
}

# Run in the page before any of its scripts: WebGL as a browser without the
# named extensions (or without WebGL 2) would offer it.
REFUSE_EXTENSIONS = """
(function (names) {
  var proto = WebGL2RenderingContext.prototype;
  var get = proto.getExtension, supported = proto.getSupportedExtensions;
  proto.getExtension = function (name) { return names.indexOf(name) >= 0 ? null : get.call(this, name); };
  proto.getSupportedExtensions = function () {
    return (supported.call(this) || []).filter(function (name) { return names.indexOf(name) < 0; });
  };
})(%s);
"""
REFUSE_WEBGL2 = """
(function () {
  var getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, attributes) {
    return kind === 'webgl2' ? null : getContext.call(this, kind, attributes);
  };
})();
"""
# Run in the page before any of its scripts: a browser without these globals.
REMOVE_GLOBALS = """
(function (names) {
  names.forEach(function (name) {
    delete window[name];
    if (name in window) Object.defineProperty(window, name, {value: undefined, configurable: true, writable: true});
  });
})(%s);
"""
# Run in the page before any of its scripts: the page's own record of its
# long tasks (Chromium's Long Tasks API: every task of the main thread over
# 50 ms, the rendering of a frame included), which is how long a script
# could have had to wait for an answer, whatever the driver's own delays.
# Without the API there is no record (not an empty one).
LONG_TASKS = """
(function () {
  if (typeof PerformanceObserver !== 'function' ||
      (PerformanceObserver.supportedEntryTypes || []).indexOf('longtask') < 0) return;
  var tasks = window.foglineLongTasks = [];
  new PerformanceObserver(function (list) {
    list.getEntries().forEach(function (entry) { tasks.push([entry.startTime, entry.duration]); });
  }).observe({type: 'longtask', buffered: true});
})();
"""
# Run in the page before any of its scripts: WebGL names a GPU, whatever
# draws, so the page starts at the largest size the canvas holds.
CLAIM_GPU = """
(function () {
  [WebGLRenderingContext, WebGL2RenderingContext].forEach(function (kind) {
    var get = kind.prototype.getParameter;
    kind.prototype.getParameter = function (name) { return name === 0x9246 ? 'A GPU (claimed)' : get.call(this, name); };
  });
})();
"""
RENDERER_STRING = """
var gl = document.createElement('canvas').getContext('webgl2');
if (!gl) return '';
var info = gl.getExtension('WEBGL_debug_renderer_info');
return gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
"""


# Run in the page before any of its scripts: counts the audio contexts made.
COUNT_AUDIO_CONTEXTS = """
(function () {
  window.foglineAudioContextsMade = 0;
  var Native = window.AudioContext;
  if (typeof Native !== 'function') return;
  window.AudioContext = function (options) {
    window.foglineAudioContextsMade++;
    return options === undefined ? new Native() : new Native(options);
  };
  window.AudioContext.prototype = Native.prototype;
})();
"""
# Kept before the context is lost: a lost context hands out no extension.
LOSE_CONTEXT = """
var canvas = document.getElementById('canvas');
var gl = canvas.getContext('webgl2');
window.foglineLoseContext = window.foglineLoseContext || gl.getExtension('WEBGL_lose_context');
window.foglineLoseContext.loseContext();
"""
CLOCK = """
var f = window.fogline;
return {picture: f.pictureTime, at: f.pictureAt, now: performance.now(), music: f.musicTime, frames: f.frames,
        state: f.state, audio: f.audio, visibility: document.visibilityState};
"""
NOTICE = """
var n = document.getElementById('notice');
if (n.classList.contains('hidden')) return {text: '', fits: true};
var inner = n.firstElementChild, text = document.getElementById('notice-text').getBoundingClientRect();
return {text: n.innerText, fits: inner.scrollHeight <= n.clientHeight + 1 && inner.scrollWidth <= n.clientWidth + 1 &&
        text.top >= 0 && text.left >= 0 && text.bottom <= innerHeight + 1 && text.right <= innerWidth + 1};
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **{'.wasm': 'application/wasm'})
    # The site as a visit has it: names answered 404, or with bytes that
    # are no longer the file's.
    missing = set()
    damaged = set()
    replaced = {}

    def do_GET(self):
        name = self.path.split('?')[0].lstrip('/')
        if name in QuietHandler.missing:
            self.send_error(404)
            return
        if name in QuietHandler.replaced:
            with open(QuietHandler.replaced[name], 'rb') as stand_in:
                body = stand_in.read()
            self.send_response(200)
            self.send_header('Content-Type', 'application/octet-stream')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if name in QuietHandler.damaged:
            body = b'\0asm\1\0\0\0 this is no longer the program'
            self.send_response(200)
            self.send_header('Content-Type', self.extensions_map.get('.wasm') if name.endswith('.wasm') else 'text/plain')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()

    def log_message(self, *args):
        pass


def page_status(driver):
    return driver.execute_script(
        'var f = window.fogline; return f ? {state: f.state, message: f.message, audio: f.audio, log: f.log,'
        ' still: f.still ? {width: f.still.width, height: f.still.height, msPerUpdate: f.still.msPerUpdate} : null}'
        ' : {state: "no page script", message: "", audio: "none", log: [], still: null};')


def wait_for(driver, done, timeout):
    deadline = time.monotonic() + timeout
    while True:
        status = page_status(driver)
        if done(status) or status['state'] == 'failed' or time.monotonic() > deadline:
            return status
        time.sleep(0.2)


def long_tasks_since(driver, since):
    """The page's tasks over 50 ms that ran since `since` (its
    performance.now()): [start, duration] in milliseconds, start from `since`;
    None when the page kept no record."""
    return driver.execute_script(
        'var since = arguments[0];'
        ' if (!window.foglineLongTasks) return null;'
        ' return window.foglineLongTasks.filter(function (t) { return t[0] + t[1] > since; })'
        '.map(function (t) { return [Math.round(t[0] - since), Math.round(t[1])]; });', since)


def setup_steps_since(driver, since):
    """The set-up's steps as the page timed them (User Timing measures):
    [name, start, duration] in milliseconds, start from `since`."""
    return driver.execute_script(
        'var since = arguments[0];'
        ' return performance.getEntriesByType("measure")'
        '.filter(function (m) { return m.name.indexOf("fogline set-up") === 0 && m.startTime >= since; })'
        '.map(function (m) { return [m.name, Math.round(m.startTime - since), Math.round(m.duration)]; });', since)


def watch(driver, seconds, clicked_at, running_at):
    """Asks the running page how it stands every quarter second for `seconds`:
    how long each answer took, the frames drawn and the render size; and the
    page's long tasks from the click on (times are its performance.now()):
    the longest of the set-up, begun before it ran, and of the running
    piece."""
    samples = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        asked = time.monotonic()
        frames, size = driver.execute_script('return [fogline.frames, fogline.renderSize];')
        answered = time.monotonic()
        samples.append({'at': answered, 'answer_ms': (answered - asked) * 1000, 'frames': frames, 'size': size})
        time.sleep(0.25)
    # The frame rate over the samples since the last change of size.
    settled = [s for s in samples if s['size'] == samples[-1]['size']]
    span = settled[-1]['at'] - settled[0]['at'] if len(settled) > 1 else 0
    answers = sorted(s['answer_ms'] for s in samples)
    tasks = long_tasks_since(driver, clicked_at)
    setup_ends = running_at - clicked_at
    return {'sizes': list(dict.fromkeys(s['size'] for s in samples)),
            'longest_answer_ms': answers[-1],
            'median_answer_ms': answers[len(answers) // 2],
            'answer_ms_p90': answers[(len(answers) * 9) // 10],
            'long_tasks_recorded': tasks is not None,
            'longest_setup_task_ms': max([d for start, d in tasks or [] if start < setup_ends] or [0]),
            'longest_task_ms': max([d for start, d in tasks or [] if start >= setup_ends] or [0]),
            'playing_long_tasks': len([d for start, d in tasks or [] if start >= setup_ends]),
            'frames_watched': samples[-1]['frames'] - samples[0]['frames'],
            'long_tasks': tasks or [],
            'setup_steps': setup_steps_since(driver, clicked_at),
            'settled_seconds': span,
            'settled_fps': (settled[-1]['frames'] - settled[0]['frames']) / span if span else 0}


def clock(driver):
    """The picture's time and the music's position, read at one moment: the
    picture's time brought forward by the time since its update, minus the
    music's position now, is how far the picture is from the music."""
    c = driver.execute_script(CLOCK)
    c['drift'] = c['picture'] + (c['now'] - c['at']) / 1000.0 - c['music'] if c['picture'] >= 0 else None
    return c


def show_again(driver, seconds=0):
    """Another tab in front for `seconds`, then this page's again."""
    page = driver.current_window_handle
    driver.switch_to.new_window('tab')
    time.sleep(seconds)
    driver.close()
    driver.switch_to.window(page)


def settle_clock(driver, timeout):
    """The clock once a few frames have run (after a pause, a restore); at
    once when the page does not play, or after a few seconds without frames."""
    first = driver.execute_script('return fogline.frames;')
    deadline = time.monotonic() + min(timeout, FRAMES_WAIT)
    while time.monotonic() < deadline:
        frames, state = driver.execute_script('return [fogline.frames, fogline.state];')
        if frames >= first + 4 or state not in ('running', 'ended', 'lost', 'starting'):
            break
        time.sleep(0.1)
    return clock(driver)


def run_steps(driver, run, timeout, shots):
    """The visit's steps in turn, each as a visitor or the browser would
    act: real key and pointer events through the driver, the lifecycle and
    the WebGL context as the browser changes them. What each saw, in order."""
    out = []
    for step in run.get('steps', []):
        kind = step["do"]
        seen = {'do': kind}
        started = time.monotonic()
        if kind == 'keys':
            chain = ActionChains(driver)
            for key in step['keys']:
                chain = chain.key_down(getattr(Keys, key)).key_up(getattr(Keys, key))
            chain.perform()
            time.sleep(step.get('then', 1.0))
        elif kind == 'click':
            ActionChains(driver).move_to_element(driver.find_element(By.TAG_NAME, 'body')).click().perform()
        elif kind == 'script_click':
            driver.execute_script('document.getElementById("notice").click();'
                                  ' window.dispatchEvent(new KeyboardEvent("keydown", {key: "a"}));')
            time.sleep(step.get('then', 1.0))
        elif kind == 'wait':
            wanted = step['state']
            seen['status'] = wait_for(driver, lambda s: s['state'] == wanted and
                                      (not step.get('audio') or s['audio'] == step['audio']), step.get('timeout', timeout))
        elif kind == 'sleep':
            time.sleep(step['seconds'])
        elif kind == 'clock':
            seen['clock'] = settle_clock(driver, timeout)
        elif kind == 'lose':
            driver.execute_script(LOSE_CONTEXT)
        elif kind == 'restore':
            driver.execute_script('window.foglineLoseContext.restoreContext();')
        elif kind == 'freeze':
            before = clock(driver)
            driver.execute_cdp_cmd('Page.setWebLifecycleState', {'state': 'frozen'})
            time.sleep(step['seconds'])
            driver.execute_cdp_cmd('Page.setWebLifecycleState', {'state': 'active'})
            # Thawed, the page is still hidden until its tab is shown again.
            show_again(driver)
            seen['before'] = before
        elif kind == 'hide':
            before = clock(driver)
            show_again(driver, step['seconds'])
            seen['before'] = before
        elif kind == 'viewport':
            driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                                   {'width': step['width'], 'height': step['height'],
                                    'deviceScaleFactor': step.get('scale', 1), 'mobile': False})
        elif kind == 'sizes':
            # Follows the render size for a while; each size, once its
            # picture has had frames, as a screenshot, and the last one seen.
            end = time.monotonic() + step['seconds']
            seen['shots'] = []
            seen['first'] = driver.execute_script('return fogline.renderSize;')
            shot_size = None

            def shoot():
                settle_clock(driver, timeout)
                time.sleep(0.3)
                path = os.path.join(shots, 'shot-%d-%d.png' % (run['number'], len(seen['shots'])))
                driver.save_screenshot(path)
                seen['shots'].append({'file': path, 'size': driver.execute_script('return fogline.renderSize;'),
                                      'canvas': driver.execute_script(
                                          'var c = document.getElementById("canvas"), r = c.getBoundingClientRect();'
                                          ' return [c.width, c.height, r.width, r.height, devicePixelRatio];')})
                return seen['shots'][-1]['size']

            while time.monotonic() < end:
                size = driver.execute_script('return fogline.renderSize;')
                if size and size != shot_size:
                    shot_size = shoot()
                time.sleep(0.2)
            if driver.execute_script('return fogline.renderSize;') != shot_size:
                shoot()
        seen['notice'] = driver.execute_script(NOTICE)
        seen['state'] = page_status(driver)['state']
        seen['message'] = page_status(driver)['message']
        seen['seconds'] = time.monotonic() - started
        out.append(seen)
    return out


def visit(driver, url, run, timeout, still_out):
    """Loads the page once as `run` says and returns what it reported."""
    scripts = [LONG_TASKS]
    if run.get('refuse_extension'):
        scripts.append(REFUSE_EXTENSIONS % json.dumps(run['refuse_extension']))
    if run.get('refuse_webgl2'):
        scripts.append(REFUSE_WEBGL2)
    if run.get('remove'):
        scripts.append(REMOVE_GLOBALS % json.dumps(run['remove']))
    if run.get('count_audio'):
        scripts.append(COUNT_AUDIO_CONTEXTS)
    if run.get('claim_gpu'):
        scripts.append(CLAIM_GPU)
    QuietHandler.missing = set(run.get('missing', []))
    QuietHandler.damaged = set(run.get('damaged', []))
    QuietHandler.replaced = dict(run.get('replace', {}))
    if run.get('viewport'):
        v = run['viewport']
        driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                               {'width': v[0], 'height': v[1], 'deviceScaleFactor': v[2], 'mobile': False})
    added = [driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': source})['identifier']
             for source in scripts]
    result = {}
    try:
        loaded = time.monotonic()
        if run.get('file'):
            driver.get('file://' + urllib.parse.quote(os.path.join(os.path.abspath(run['site']), 'index.html')))
        else:
            driver.get(url + ('?' + run['query'] if run.get('query') else ''))
        result['renderer'] = driver.execute_script(RENDERER_STRING) if not run.get('refuse_webgl2') else ''
        settled = ('waiting', 'running', 'still', 'failed')
        status = wait_for(driver, lambda s: s['state'] in settled, timeout)
        result['before'] = status
        result['settled_seconds'] = time.monotonic() - loaded
        result['waiting_notice'] = driver.execute_script('return document.getElementById("notice").innerText;')
        result['notice_fits'] = driver.execute_script(NOTICE)['fits']
        if run.get('steps'):
            result['steps'] = run_steps(driver, run, timeout, run['shots'])
            status = page_status(driver)
        if run.get('click') and status['state'] == 'waiting':
            clicked = time.monotonic()
            result['clicked_at'] = driver.execute_script('return performance.now();')
            ActionChains(driver).move_to_element(driver.find_element(By.ID, 'notice')).click().perform()
            status = wait_for(driver, lambda s: s['state'] == 'running' and s['audio'] == 'running', timeout)
            # The audio context runs once the set-up is done.
            result['running_at'] = driver.execute_script('return performance.now();')
            result['click_to_running_ms'] = (time.monotonic() - clicked) * 1000
        elif status['state'] == 'rendering' or status['state'] == 'loading':
            status = wait_for(driver, lambda s: s['state'] in settled, timeout)
        if status['state'] == 'rendering':
            status = wait_for(driver, lambda s: s['state'] == 'still', timeout)
        if run.get('watch') and status['state'] == 'running':
            result['watch'] = watch(driver, run['watch'], result.get('clicked_at', 0), result.get('running_at', 0))
        if still_out and status['state'] == 'still':
            with open(still_out, 'wb') as out:
                out.write(base64.b64decode(driver.execute_script('return fogline.stillBase64();')))
        result.update(status)
        if run.get('count_audio'):
            result['audio_contexts'] = driver.execute_script('return window.foglineAudioContextsMade;')
        result['notice'] = driver.execute_script(
            'var n = document.getElementById("notice"); return n.classList.contains("hidden") ? "" : n.innerText;')
        result['console'] = [entry['message'] for entry in driver.get_log('browser')
                             if entry.get('level') == 'SEVERE']
    finally:
        if run.get('viewport'):
            driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
        for identifier in added:
            driver.execute_cdp_cmd('Page.removeScriptToEvaluateOnNewDocument', {'identifier': identifier})
    return result


def main():
    # A test that gives up on us sends SIGTERM: end Chromium and its driver
    # on the way out, as on any other exit.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    parser = argparse.ArgumentParser()
    parser.add_argument('--site', required=True)
    parser.add_argument('--renderer', choices=sorted(RENDERERS), default='swiftshader')
    parser.add_argument('--visit', action='append', required=True,
                        help='one load of the page, as JSON: {"query": "frame=1", "click": true, '
                             '"refuse_extension": [...], "refuse_webgl2": true, "remove": [global names], '
                             '"watch": seconds to follow the running page, "file": true (opened from the disk), '
                             '"missing"/"damaged": [site files], "replace": {site file: file served instead}, '
                             '"viewport": [width, height, pixel ratio], "claim_gpu": true, "count_audio": true, '
                             '"steps": [{"do": "keys"|"click"|"script_click"|"wait"|"sleep"|"clock"|"lose"|'
                             '"restore"|"freeze"|"hide"|"viewport"|"sizes", ...}]}; '
                             'the visits share one browser, one after the other')
    parser.add_argument('--timeout', type=float, default=120)
    parser.add_argument('--still-out', help='where to write visit N\'s still frame, raw RGBA with the top row '
                                            'first: this path with -N appended')
    parser.add_argument('--out', required=True)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(
        ('127.0.0.1', 0), functools.partial(QuietHandler, directory=os.path.abspath(args.site)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix='fogline-chromium-')
    driver = None
    results = []
    try:
        options = webdriver.ChromeOptions()
        options.binary_location = '/usr/bin/chromium'
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        for flag in ['--headless=new', '--no-sandbox', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--window-size=1280,800',
                     # As a browser for people holds sound back (headless lets it play).
                     '--autoplay-policy=document-user-activation-required', '--user-data-dir=' + profile] + RENDERERS[args.renderer]:
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
        # Each visit has the site as it is served then (a file missing or
        # damaged for one visit only).
        driver.execute_cdp_cmd('Network.enable', {})
        driver.execute_cdp_cmd('Network.setCacheDisabled', {'cacheDisabled': True})
        url = 'http://127.0.0.1:%d/index.html' % server.server_address[1]
        for number, text in enumerate(args.visit):
            still_out = '%s-%d' % (args.still_out, number) if args.still_out else None
            run = json.loads(text)
            run.setdefault('site', args.site)
            run.setdefault('shots', os.path.dirname(os.path.abspath(args.out)))
            run['number'] = number
            results.append(visit(driver, url, run, args.timeout, still_out))
    finally:
        if driver is not None:
            driver.quit()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    with open(args.out, 'w') as out:
        json.dump({'visits': results}, out, indent=1)
    return 0


if __name__ == '__main__':
    sys.exit(main())
