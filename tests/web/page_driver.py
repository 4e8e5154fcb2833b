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

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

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
RENDERER_STRING = """
var gl = document.createElement('canvas').getContext('webgl2');
if (!gl) return '';
var info = gl.getExtension('WEBGL_debug_renderer_info');
return gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **{'.wasm': 'application/wasm'})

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
            'long_tasks': tasks or [],
            'setup_steps': setup_steps_since(driver, clicked_at),
            'settled_seconds': span,
            'settled_fps': (settled[-1]['frames'] - settled[0]['frames']) / span if span else 0}


def visit(driver, url, run, timeout, still_out):
    """Loads the page once as `run` says and returns what it reported."""
    scripts = [LONG_TASKS]
    if run.get('refuse_extension'):
        scripts.append(REFUSE_EXTENSIONS % json.dumps(run['refuse_extension']))
    if run.get('refuse_webgl2'):
        scripts.append(REFUSE_WEBGL2)
    if run.get('remove'):
        scripts.append(REMOVE_GLOBALS % json.dumps(run['remove']))
    added = [driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': source})['identifier']
             for source in scripts]
    result = {}
    try:
        driver.get(url + ('?' + run['query'] if run.get('query') else ''))
        result['renderer'] = driver.execute_script(RENDERER_STRING) if not run.get('refuse_webgl2') else ''
        settled = ('waiting', 'running', 'still', 'failed')
        status = wait_for(driver, lambda s: s['state'] in settled, timeout)
        result['before'] = status
        result['waiting_notice'] = driver.execute_script('return document.getElementById("notice").innerText;')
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
        result['notice'] = driver.execute_script(
            'var n = document.getElementById("notice"); return n.classList.contains("hidden") ? "" : n.innerText;')
        result['console'] = [entry['message'] for entry in driver.get_log('browser')
                             if entry.get('level') == 'SEVERE']
    finally:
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
                             '"watch": seconds to follow the running page}; '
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
                     '--window-size=1280,800', '--user-data-dir=' + profile] + RENDERERS[args.renderer]:
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
        url = 'http://127.0.0.1:%d/index.html' % server.server_address[1]
        for number, text in enumerate(args.visit):
            still_out = '%s-%d' % (args.still_out, number) if args.still_out else None
            results.append(visit(driver, url, json.loads(text), args.timeout, still_out))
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
