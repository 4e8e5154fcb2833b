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


def main():
    # A test that gives up on us sends SIGTERM: end Chromium and its driver
    # on the way out, as on any other exit.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    parser = argparse.ArgumentParser()
    parser.add_argument('--site', required=True)
    parser.add_argument('--query', default='')
    parser.add_argument('--renderer', choices=sorted(RENDERERS), default='swiftshader')
    parser.add_argument('--click', action='store_true', help='click the page once it waits for the user')
    parser.add_argument('--refuse-extension', action='append', default=[])
    parser.add_argument('--refuse-webgl2', action='store_true')
    parser.add_argument('--timeout', type=float, default=120)
    parser.add_argument('--still-out', help='where to write a still frame, raw RGBA with the top row first')
    parser.add_argument('--out', required=True)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(
        ('127.0.0.1', 0), functools.partial(QuietHandler, directory=os.path.abspath(args.site)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix='fogline-chromium-')
    driver = None
    result = {}
    try:
        options = webdriver.ChromeOptions()
        options.binary_location = '/usr/bin/chromium'
        for flag in ['--headless=new', '--no-sandbox', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--window-size=1280,800', '--user-data-dir=' + profile] + RENDERERS[args.renderer]:
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
        scripts = []
        if args.refuse_extension:
            scripts.append(REFUSE_EXTENSIONS % json.dumps(args.refuse_extension))
        if args.refuse_webgl2:
            scripts.append(REFUSE_WEBGL2)
        for source in scripts:
            driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': source})
        url = 'http://127.0.0.1:%d/index.html%s' % (server.server_address[1],
                                                    '?' + args.query if args.query else '')
        driver.get(url)
        result['renderer'] = driver.execute_script(RENDERER_STRING) if not args.refuse_webgl2 else ''
        settled = ('waiting', 'running', 'still', 'failed')
        status = wait_for(driver, lambda s: s['state'] in settled, args.timeout)
        result['before'] = status
        result['waiting_notice'] = driver.execute_script('return document.getElementById("notice").innerText;')
        if args.click and status['state'] == 'waiting':
            ActionChains(driver).move_to_element(driver.find_element(By.ID, 'notice')).click().perform()
            status = wait_for(driver, lambda s: s['state'] != 'waiting' and s['audio'] == 'running', args.timeout)
        elif status['state'] == 'rendering' or status['state'] == 'loading':
            status = wait_for(driver, lambda s: s['state'] in settled, args.timeout)
        if status['state'] == 'rendering':
            status = wait_for(driver, lambda s: s['state'] == 'still', args.timeout)
        if args.still_out and status['state'] == 'still':
            with open(args.still_out, 'wb') as out:
                out.write(base64.b64decode(driver.execute_script('return fogline.stillBase64();')))
        result.update(status)
        result['notice'] = driver.execute_script(
            'var n = document.getElementById("notice"); return n.classList.contains("hidden") ? "" : n.innerText;')
    finally:
        if driver is not None:
            driver.quit()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    with open(args.out, 'w') as out:
        json.dump(result, out, indent=1)
    return 0


if __name__ == '__main__':
    sys.exit(main())
