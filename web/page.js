'use strict';
// The page around the piece. Before it invites a click it checks what the
// browser offers and reads the address (by the program's own reading), and
// says in words what is missing or wrong; meanwhile it loads the data files
// and decodes them with the browser's own decoders, showing how far it got.
// It starts the program when the user acts (browsers hold sound back until
// then) or at once for a still frame. window.fogline tells scripts how
// things stand.
(function () {
  var notice = document.getElementById('notice');
  var noticeText = document.getElementById('notice-text');
  var noticeDetail = document.getElementById('notice-detail');
  var status = window.fogline = {
    state: 'loading',   // loading, waiting, starting, running, rendering, still, failed
    message: '',
    audio: 'none',      // the sound's audio context: none, suspended, running
    still: null,        // {width, height, msPerUpdate, rgba}: a still frame, top row first
    log: [],            // the program's error output
    renderer: '',       // the WebGL renderer's name
    renderSize: '',     // the running piece's render size, WIDTHxHEIGHT
    frames: 0,          // frames drawn
    stillBase64: function () {
      var bytes = status.still ? status.still.rgba : new Uint8Array(0);
      var text = '';
      for (var i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    }
  };

  function say(text, detail) {
    noticeText.textContent = text;
    noticeDetail.textContent = detail || '';
    notice.classList.remove('hidden');
  }

  var browserDetail =
      'It needs WebAssembly, WebGL 2 with float render targets (EXT_color_buffer_float) and their ' +
      'linear filtering (OES_texture_float_linear), and the browser\'s image and sound decoders ' +
      '(createImageBitmap, OfflineAudioContext), which current Chrome, Edge, Firefox and Safari offer ' +
      'where the graphics driver allows.';
  var addressDetail =
      'The address may ask for a still frame (?frame=FRAME or ?start=SECONDS) and a render size ' +
      '(size=WIDTHxHEIGHT); without them the piece plays.';

  // `kind` says whose fault it is: the browser's or the address's.
  function fail(message, kind) {
    if (status.state === 'failed') return;
    status.state = 'failed';
    status.message = message;
    if (kind === 'address') say('Fogline cannot read this page\'s address: ' + message + '.', addressDetail);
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

  function decodeAll() {
    return Promise.all(Object.keys(files).map(function (name) {
      var decode = /\.png$/.test(name) ? decodeImage : decodeSound;
      return fetchBytes(name).then(decode).then(function (result) { decoded[name] = result; }, function (error) {
        // The program says it in its log and runs on, as with a missing file.
        decoded[name] = {error: 'the browser could not read or decode it (' + (error.message || error) + ')'};
      });
    }));
  }

  function start(still) {
    notice.classList.add('hidden');
    status.state = still ? 'rendering' : 'running';
    try {
      Module.callMain([]);
    } catch (error) {
      if (error !== 'unwind') fail('the program stopped (' + error + ')');
    }
  }

  function waitForUser() {
    status.state = 'waiting';
    say('Click or press a key to start.',
        'The piece plays its music once, from the start. Browsers hold sound back until you act on ' +
        'the page, so it waits for you. It then fills the screen; Escape leaves full screen.');
    function begin(event) {
      if (event.type === 'keydown' && event.key === 'Escape') return;
      window.removeEventListener('click', begin);
      window.removeEventListener('keydown', begin);
      notice.classList.add('hidden');
      var root = document.documentElement;
      if (root.requestFullscreen) root.requestFullscreen().catch(function () {});
      // The set-up runs in a task of its own: the click's handler returns
      // at once, and the page shows the notice gone first.
      status.state = 'starting';
      setTimeout(start, 0, false);
    }
    window.addEventListener('click', begin);
    window.addEventListener('keydown', begin);
  }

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
  var missing = missingCapability();
  if (missing) {
    fail(missing, 'browser');
    return;
  }
  say(loadingTitle);
  var dataReady = decodeAll();

  window.Module = {
    canvas: document.getElementById('canvas'),
    print: function (text) { console.log(text); },
    printErr: function (text) { console.error(text); status.log.push(text); },
    onRuntimeInitialized: function () {
      if (status.state === 'failed') return;
      var address = readAddress();
      if (!address) return;
      if (address.still) {
        loadingTitle = 'Rendering the frame' + '\u2026';
        showProgress();
      }
      dataReady.then(function () {
        if (status.state !== 'loading') return;
        if (address.still) start(true); else waitForUser();
      });
    },
    onAbort: function (what) { fail('the program stopped (' + what + ')'); },
    foglineDecoded: decoded,
    foglineSoftwareRenderer: software,
    foglineReport: function (state, message) {
      if (state === 'audio') status.audio = message;
      else if (state === 'failed') fail(message);
      else if (state === 'size') {
        status.renderSize = message.split(' ')[0];
        console.log('Fogline renders at ' + message);
      }
    },
    foglineFrame: function () { status.frames++; },
    foglineStill: function (rgba, width, height, msPerUpdate) {
      status.still = {width: width, height: height, msPerUpdate: msPerUpdate, rgba: rgba};
      status.state = 'still';
    }
  };
  var program = document.createElement('script');
  program.src = 'fogline.js';
  program.onerror = function () { fail('the program (fogline.js) did not load', 'browser'); };
  document.body.appendChild(program);
})();
