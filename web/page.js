'use strict';
// The page around the piece. Before it invites a click it checks what the
// browser offers and reads the address (by the program's own reading), and
// says in words what is missing or wrong; meanwhile it loads the data files
// and decodes them with the browser's own decoders, showing how far it got.
// It starts the program when the user acts in a way the browser lets sound
// start on (browsers hold sound back until then), or at once for a still
// frame. window.fogline tells scripts how things stand (docs/web.md).
(function () {
  var notice = document.getElementById('notice');
  var noticeText = document.getElementById('notice-text');
  var noticeDetail = document.getElementById('notice-detail');
  var hint = document.getElementById('hint');
  var canvas = document.getElementById('canvas');
  var runtimeReady = false;
  var status = window.fogline = {
    // loading, waiting, starting, running, ended, lost, rendering, still, failed
    state: 'loading',
    message: '',
    audio: 'none',      // the sound's audio context: none, suspended, running
    still: null,        // {width, height, msPerUpdate, rgba}: a still frame, top row first
    log: [],            // the program's error output
    renderer: '',       // the WebGL renderer's name
    renderSize: '',     // the running piece's render size, WIDTHxHEIGHT
    frames: 0,          // frames drawn
    pictureTime: -1,    // the time (s) of the picture the last update made
    pictureAt: 0,       // when that update ran (performance.now(), ms)
    stillBase64: function () {
      var bytes = status.still ? status.still.rgba : new Uint8Array(0);
      var text = '';
      for (var i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    }
  };
  // The music's playback position (s) now, -1 before there is any.
  Object.defineProperty(status, 'musicTime', {
    enumerable: true,
    get: function () { return runtimeReady && Module._fogline_music_seconds ? Module._fogline_music_seconds() : -1; }
  });

  function say(text, detail) {
    noticeText.textContent = text;
    noticeDetail.textContent = detail || '';
    notice.classList.remove('hidden');
  }

  function unsay() { notice.classList.add('hidden'); }

  var browserDetail =
      'It needs WebAssembly, WebGL 2 with float render targets (EXT_color_buffer_float) and their ' +
      'linear filtering (OES_texture_float_linear), and the browser\'s image and sound decoders ' +
      '(createImageBitmap, OfflineAudioContext), which current Chrome, Edge, Firefox and Safari offer ' +
      'where the graphics driver allows.';
  var addressDetail =
      'The address may ask for a still frame (?frame=FRAME or ?start=SECONDS) and a render size ' +
      '(size=WIDTHxHEIGHT); without them the piece plays.';

  var siteDetail =
      'Its files are fogline.js and fogline.wasm beside this page, made by tools/web-build.sh; the site holds ' +
      'them as it was built.';

  // The README's way of serving the site, with this folder in it.
  function serveDetail() {
    var folder = decodeURIComponent(location.pathname.replace(/\/[^\/]*$/, '')) || '/';
    return 'Browsers do not run WebAssembly from a page opened as a file. Serve its folder, for instance with\n' +
        'python3 -m http.server --bind 127.0.0.1 --directory \'' + folder.replace(/'/g, '\'\\\'\'') + '\' 8000\n' +
        'and open http://127.0.0.1:8000/';
  }

  // `kind` says whose fault it is: the browser's, the address's, or the
  // site's (a file missing or damaged, or the page not served at all).
  function fail(message, kind) {
    if (status.state === 'failed') return;
    status.state = 'failed';
    status.message = message;
    clearTimeout(lossTimer);
    if (kind === 'address') say('Fogline cannot read this page\'s address: ' + message + '.', addressDetail);
    else if (kind === 'file') say('Fogline must be served over HTTP: ' + message + '.', serveDetail());
    else if (kind === 'site') say('Fogline cannot start: ' + message + '.', siteDetail);
    else say('Fogline cannot run in this browser: ' + message + '.', browserDetail);
  }

  // What the program needs of the browser, checked before anything loads.
  // The program checks the WebGL extensions again with its own context.
  function missingCapability() {
    if (typeof WebAssembly !== 'object') return 'it has no WebAssembly';
    if (typeof createImageBitmap !== 'function') return 'it has no image decoder (createImageBitmap)';
    if (typeof OfflineAudioContext !== 'function') return 'it has no sound decoder (OfflineAudioContext)';
    var gl = document.createElement('canvas').getContext('webgl2');
    if (!gl) return 'this browser gives no WebGL 2 context';
    var lacks = [];
    if (!gl.getExtension('EXT_color_buffer_float')) lacks.push('float render targets (EXT_color_buffer_float)');
    if (!gl.getExtension('OES_texture_float_linear')) {
      lacks.push('linear filtering of float textures (OES_texture_float_linear)');
    }
    status.maxSize = Math.min(gl.getParameter(gl.MAX_TEXTURE_SIZE), gl.getParameter(gl.MAX_RENDERBUFFER_SIZE),
                              gl.getParameter(gl.MAX_VIEWPORT_DIMS)[0], gl.getParameter(gl.MAX_VIEWPORT_DIMS)[1]);
    // A browser without a GPU draws in software; the program then starts
    // small (the renderer's name is all there is to tell by).
    var info = gl.getExtension('WEBGL_debug_renderer_info');
    status.renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
    software = /SwiftShader|llvmpipe|softpipe|Software|Basic Render/i.test(status.renderer);
    var lose = gl.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
    if (lacks.length) return 'this browser\'s WebGL 2 lacks ' + lacks.join('; ');
    return '';
  }

  // The data files, under the names the program opens them by, with their
  // download counted for the notice.
  var files = {'/data/noise.png': 'data/noise.png', '/data/music.mp3': 'data/music.mp3'};
  var decoded = {};
  var loadingTitle = 'Loading' + '\u2026';
  var loaded = {};
  var expected = {};

  function showProgress() {
    if (status.state !== 'loading') return;
    var got = 0, total = 0;
    for (var name in files) {
      got += loaded[name] || 0;
      total += expected[name] || 0;
    }
    var mb = function (bytes) { return (bytes / 1e6).toFixed(1); };
    say(loadingTitle, total ? 'Picture and sound: ' + mb(got) + ' of ' + mb(total) + ' MB' : '');
  }

  function fetchBytes(name) {
    return fetch(files[name]).then(function (response) {
      if (!response.ok) throw new Error('HTTP status ' + response.status);
      expected[name] = Number(response.headers.get('Content-Length')) || 0;
      if (!response.body || !response.body.getReader) return response.arrayBuffer();
      var reader = response.body.getReader();
      var parts = [];
      var length = 0;
      function read() {
        return reader.read().then(function (chunk) {
          if (chunk.done) {
            var bytes = new Uint8Array(length);
            for (var i = 0, at = 0; i < parts.length; at += parts[i].length, i++) bytes.set(parts[i], at);
            return bytes.buffer;
          }
          parts.push(chunk.value);
          length += chunk.value.length;
          loaded[name] = length;
          showProgress();
          return read();
        });
      }
      return read();
    });
  }

  function decodeImage(bytes) {
    return createImageBitmap(new Blob([bytes]), {premultiplyAlpha: 'none', colorSpaceConversion: 'none'})
        .then(function (bitmap) {
          var canvas = document.createElement('canvas');
          canvas.width = bitmap.width;
          canvas.height = bitmap.height;
          var context = canvas.getContext('2d');
          context.drawImage(bitmap, 0, 0);
          var data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
          return {width: bitmap.width, height: bitmap.height, rgba: new Uint8Array(data.buffer)};
        });
  }

  // 16-bit samples, interleaved, at the rate the browser decodes to; more
  // than two channels are cut to the first two. Converted a second of sound
  // at a time between tasks, so the page keeps answering.
  function decodeSound(bytes) {
    var rate = 44100;
    return new OfflineAudioContext(2, 1, rate).decodeAudioData(bytes).then(function (buffer) {
      var channels = Math.min(buffer.numberOfChannels, 2);
      var planes = [];
      for (var c = 0; c < channels; c++) planes.push(buffer.getChannelData(c));
      var samples = new Int16Array(buffer.length * channels);
      var step = buffer.sampleRate;
      return new Promise(function (resolve) {
        function convert(from) {
          var to = Math.min(buffer.length, from + step);
          for (var i = from; i < to; i++) {
            for (var c = 0; c < channels; c++) {
              var v = Math.max(-1, Math.min(1, planes[c][i]));
              samples[i * channels + c] = Math.round(v * 32767);
            }
          }
          if (to < buffer.length) setTimeout(convert, 0, to);
          else resolve({rate: buffer.sampleRate, channels: channels, samples: samples});
        }
        convert(0);
      });
    });
  }

  function decodeFile(name) {
    expected[name] = 0;
    var decode = /\.png$/.test(name) ? decodeImage : decodeSound;
    return fetchBytes(name).then(decode).then(function (result) { decoded[name] = result; }, function (error) {
      // The program says it in its log and runs on, as with a missing file.
      decoded[name] = {error: 'the browser could not read or decode it (' + (error.message || error) + ')'};
    });
  }

  // The program's code, fetched by the page so that a missing or damaged
  // file is named (emscripten's own loading says only that it stopped).
  function loadProgram() {
    var missing = 'its program fogline.wasm is missing from the site (HTTP status ';
    return fetch('fogline.wasm').then(function (response) {
      if (!response.ok) throw {site: missing + response.status + ')'};
      return response.arrayBuffer();
    }, function (error) {
      throw {site: 'its program fogline.wasm could not be fetched (' + (error.message || error) + ')'};
    }).then(function (bytes) {
      return WebAssembly.compile(bytes).catch(function (error) {
        throw {site: 'its program fogline.wasm is damaged: the browser cannot compile it (' +
                     (error.message || error) + ')'};
      });
    });
  }

  function start(still) {
    unsay();
    status.state = still ? 'rendering' : 'starting';
    try {
      Module.callMain([]);
    } catch (error) {
      if (error !== 'unwind') fail('the program stopped (' + error + ')');
    }
  }

  // What the browser counts as the user's own act, which lets sound start:
  // a real click or key press (not one a script made), and not a key that
  // only modifies others or leaves full screen.
  var notAnAct = ['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper', 'Fn', 'FnLock',
                  'CapsLock', 'NumLock', 'ScrollLock', 'Escape', 'Dead', 'Unidentified', 'Process'];
  function userActs(event) {
    if (!event.isTrusted) return false;
    if (event.type === 'keydown' && (event.repeat || notAnAct.indexOf(event.key) >= 0)) return false;
    // Where the browser says whether the act counts, it decides.
    return !navigator.userActivation || navigator.userActivation.isActive;
  }

  function enterFullScreen() {
    var root = document.documentElement;
    if (root.requestFullscreen && !document.fullscreenElement) root.requestFullscreen().catch(function () {});
  }

  function waitForUser() {
    status.state = 'waiting';
    say('Click or press a key to start.',
        'The piece plays its music once, from the start. Browsers hold sound back until you act on ' +
        'the page, so it waits for you. It then fills the screen; Escape leaves full screen, F brings it back.');
    function begin(event) {
      if (status.state !== 'waiting' || !userActs(event)) return;
      window.removeEventListener('click', begin);
      window.removeEventListener('keydown', begin);
      unsay();
      enterFullScreen();
      // The set-up runs in a task of its own: the click's handler returns
      // at once, and the page shows the notice gone first.
      status.state = 'starting';
      setTimeout(start, 0, false);
    }
    window.addEventListener('click', begin);
    window.addEventListener('keydown', begin);
  }

  // The set-up is done but the browser holds the sound back (a browser that
  // lets sound start only within the act itself): the picture waits for the
  // music, and the next act asks for it again, within the act.
  var soundTimer = 0;
  var soundGrace = 1500;
  function watchSound() {
    clearTimeout(soundTimer);
    if (status.state !== 'starting' || status.audio !== 'suspended') return;
    soundTimer = setTimeout(function () {
      if (status.state !== 'starting' || status.audio !== 'suspended') return;
      status.state = 'waiting';
      status.message = 'the browser has not let the sound start';
      say('The sound has not started.',
          'The browser has not let the sound start yet. Click or press a key to start it; the picture waits ' +
          'for the music.');
    }, soundGrace);
  }
  function askForSound(event) {
    var context = Module.foglineAudioContext;
    if (status.state !== 'waiting' || !context || !userActs(event)) return;
    status.state = 'starting';
    status.message = '';
    unsay();
    enterFullScreen();
    context.resume().catch(function () {});
    watchSound();
  }
  window.addEventListener('click', askForSound);
  window.addEventListener('keydown', askForSound);

  // F brings full screen back (a key press is an act the browser lets full
  // screen start on); leaving full screen says so for a moment.
  var hintTimer = 0;
  window.addEventListener('keydown', function (event) {
    var playing = status.state === 'running' || status.state === 'ended' || status.state === 'lost';
    if (!playing || event.repeat || event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.key === 'f' || event.key === 'F') enterFullScreen();
  });
  document.addEventListener('fullscreenchange', function () {
    clearTimeout(hintTimer);
    var playing = status.state === 'running' || status.state === 'ended';
    hint.classList.toggle('hidden', !!document.fullscreenElement || !playing);
    if (!document.fullscreenElement) hintTimer = setTimeout(function () { hint.classList.add('hidden'); }, 4000);
  });

  // A lost WebGL context (a driver reset, a GPU process that crashed): the
  // default prevented, so that the browser may give it back; the program
  // makes its GL objects again then and goes on at the music's place.
  var lossTimer = 0;
  var restoreWait = 5000;
  var stateBeforeLoss = '';
  canvas.addEventListener('webglcontextlost', function (event) {
    event.preventDefault();
    if (status.state !== 'running' && status.state !== 'ended' && status.state !== 'starting') return;
    stateBeforeLoss = status.state;
    status.state = 'lost';
    status.message = 'the browser took the picture\'s graphics context away';
    say('The picture is lost for a moment.',
        'The browser took the graphics away (a driver reset, perhaps); the music plays on, and the picture ' +
        'comes back where the music is once the browser gives them back.');
    clearTimeout(lossTimer);
    lossTimer = setTimeout(function () {
      if (status.state !== 'lost') return;
      status.message = 'the browser has not given the graphics context back';
      say('The picture has not come back.',
          'The browser has not given the graphics back in ' + restoreWait / 1000 + ' seconds; it may yet. ' +
          'Reloading the page starts the piece again.');
    }, restoreWait);
  }, false);

  // The program's reading of the address: {still, width, height}, or null
  // when it refused it (and the page says why).
  function readAddress() {
    var answer = Module.UTF8ToString(Module._fogline_read_address());
    var match = /^(still|piece) (\d+)x(\d+)$/.exec(answer);
    if (!match) {
      fail(answer.replace(/^refused (the page's address: )?/, ''), 'address');
      return null;
    }
    var address = {still: match[1] === 'still', width: Number(match[2]), height: Number(match[3])};
    if (Math.max(address.width, address.height) > status.maxSize) {
      fail('its WebGL 2 draws at most ' + status.maxSize + ' pixels a side, fewer than the address\'s size ' +
           address.width + 'x' + address.height, 'browser');
      return null;
    }
    return address;
  }

  var software = false;
  if (location.protocol === 'file:') {
    fail('this page was opened as a file', 'file');
    return;
  }
  var missing = missingCapability();
  if (missing) {
    fail(missing, 'browser');
    return;
  }
  say(loadingTitle);
  var program = loadProgram();
  // Said at once, whether or not emscripten has asked for it yet.
  program.catch(function (error) {
    fail(error.site || 'its program fogline.wasm did not start (' + (error.message || error) + ')', 'site');
  });
  var pictureReady = decodeFile('/data/noise.png');

  window.Module = {
    canvas: canvas,
    print: function (text) { console.log(text); },
    printErr: function (text) { console.error(text); status.log.push(text); },
    instantiateWasm: function (imports, receive) {
      program.then(function (module) {
        return WebAssembly.instantiate(module, imports).then(function (instance) { receive(instance, module); });
      }).catch(function (error) {
        if (!error.site) fail('its program fogline.wasm did not start (' + (error.message || error) + ')', 'site');
      });
      return {};
    },
    onRuntimeInitialized: function () {
      runtimeReady = true;
      if (status.state === 'failed') return;
      var address = readAddress();
      if (!address) return;
      var soundReady;
      if (address.still) {
        // A still has no sound: the music is not even fetched.
        decoded['/data/music.mp3'] = {error: 'a still frame has no sound'};
        soundReady = Promise.resolve();
        loadingTitle = 'Rendering the frame' + '\u2026';
      } else {
        soundReady = decodeFile('/data/music.mp3');
      }
      showProgress();
      Promise.all([pictureReady, soundReady]).then(function () {
        if (status.state !== 'loading') return;
        if (address.still) start(true); else waitForUser();
      });
    },
    onAbort: function (what) { fail('the program stopped (' + what + ')'); },
    foglineDecoded: decoded,
    foglineSoftwareRenderer: software,
    foglineReport: function (state, message) {
      if (state === 'audio') {
        status.audio = message;
        watchSound();
      } else if (state === 'failed') {
        fail(message);
      } else if (state === 'size') {
        status.renderSize = message.split(' ')[0];
        console.log('Fogline renders at ' + message);
      } else if (state === 'running' && (status.state === 'starting' || status.state === 'waiting')) {
        clearTimeout(soundTimer);
        status.state = 'running';
        status.message = '';
        unsay();
      } else if (state === 'ended') {
        if (status.state === 'running') status.state = 'ended';
        else stateBeforeLoss = 'ended';
      } else if (state === 'restored' && status.state === 'lost') {
        clearTimeout(lossTimer);
        status.state = stateBeforeLoss === 'ended' ? 'ended' : 'running';
        status.message = '';
        unsay();
      }
    },
    foglineFrame: function () { status.frames++; },
    foglinePictureTime: function (seconds) {
      status.pictureTime = seconds;
      status.pictureAt = performance.now();
    },
    foglineStill: function (rgba, width, height, msPerUpdate) {
      status.still = {width: width, height: height, msPerUpdate: msPerUpdate, rgba: rgba};
      status.state = 'still';
    }
  };
  var script = document.createElement('script');
  script.src = 'fogline.js';
  script.onerror = function () { fail('its program fogline.js did not load from the site', 'site'); };
  document.body.appendChild(script);
})();
