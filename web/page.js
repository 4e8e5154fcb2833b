'use strict';
// The page around the piece: decodes its data files with the browser's own
// decoders, starts the program when the user acts (browsers hold sound back
// until then) or at once for a still frame, and says what went wrong instead
// of leaving a black canvas. window.fogline tells scripts how things stand.
(function () {
  var params = new URLSearchParams(location.search);
  var still = params.has('frame') || params.has('start');
  var notice = document.getElementById('notice');
  var noticeText = document.getElementById('notice-text');
  var noticeDetail = document.getElementById('notice-detail');
  var status = window.fogline = {
    state: 'loading',   // loading, waiting, running, rendering, still, failed
    message: '',
    audio: 'none',      // the sound's audio context: none, suspended, running
    still: null,        // {width, height, msPerUpdate, rgba}: a still frame, top row first
    log: [],            // the program's error output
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

  function fail(message) {
    if (status.state === 'failed') return;
    status.state = 'failed';
    status.message = message;
    say('Fogline cannot run in this browser: ' + message + '.',
        'It needs WebGL 2 with float render targets (EXT_color_buffer_float) and their linear ' +
        'filtering (OES_texture_float_linear), which current Chrome, Edge, Firefox and Safari offer ' +
        'where the graphics driver allows. Without a GPU the browser draws in software, at a few ' +
        'frames per minute.');
  }

  // The data files, decoded before the program starts, under the names the
  // program opens them by.
  var files = {'/data/noise.png': 'data/noise.png', '/data/music.mp3': 'data/music.mp3'};
  var decoded = {};

  function fetchFile(url) {
    return fetch(url).then(function (response) {
      if (!response.ok) throw new Error('HTTP status ' + response.status);
      return response;
    });
  }

  function decodeImage(url) {
    return fetchFile(url).then(function (r) { return r.blob(); }).then(function (blob) {
      return createImageBitmap(blob, {premultiplyAlpha: 'none', colorSpaceConversion: 'none'});
    }).then(function (bitmap) {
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
  // than two channels are cut to the first two.
  function decodeSound(url) {
    var rate = 44100;
    return fetchFile(url).then(function (r) { return r.arrayBuffer(); }).then(function (bytes) {
      return new OfflineAudioContext(2, 1, rate).decodeAudioData(bytes);
    }).then(function (buffer) {
      var channels = Math.min(buffer.numberOfChannels, 2);
      var planes = [];
      for (var c = 0; c < channels; c++) planes.push(buffer.getChannelData(c));
      var samples = new Int16Array(buffer.length * channels);
      for (var i = 0; i < buffer.length; i++) {
        for (c = 0; c < channels; c++) {
          var v = Math.max(-1, Math.min(1, planes[c][i]));
          samples[i * channels + c] = Math.round(v * 32767);
        }
      }
      return {rate: buffer.sampleRate, channels: channels, samples: samples};
    });
  }

  function decodeAll() {
    return Promise.all(Object.keys(files).map(function (name) {
      var decode = /\.png$/.test(name) ? decodeImage : decodeSound;
      return decode(files[name]).then(function (result) { decoded[name] = result; }, function (error) {
        // The program says it in its log and runs on, as with a missing file.
        decoded[name] = {error: 'the browser could not read or decode it (' + (error.message || error) + ')'};
      });
    }));
  }

  function start() {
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
      var root = document.documentElement;
      if (root.requestFullscreen) root.requestFullscreen().catch(function () {});
      start();
    }
    window.addEventListener('click', begin);
    window.addEventListener('keydown', begin);
  }

  if (typeof WebAssembly !== 'object') {
    fail('it has no WebAssembly');
    return;
  }
  say(still ? 'Rendering the frame' + '\u2026' : 'Loading' + '\u2026');

  window.Module = {
    canvas: document.getElementById('canvas'),
    print: function (text) { console.log(text); },
    printErr: function (text) { console.error(text); status.log.push(text); },
    preRun: [function () {
      Module.addRunDependency('fogline-data');
      decodeAll().then(function () { Module.removeRunDependency('fogline-data'); });
    }],
    onRuntimeInitialized: function () {
      if (status.state === 'failed') return;
      if (still) start(); else waitForUser();
    },
    onAbort: function (what) { fail('the program stopped (' + what + ')'); },
    foglineDecoded: decoded,
    foglineReport: function (state, message) {
      if (state === 'audio') status.audio = message;
      else if (state === 'failed') fail(message);
    },
    foglineStill: function (rgba, width, height, msPerUpdate) {
      status.still = {width: width, height: height, msPerUpdate: msPerUpdate, rgba: rgba};
      status.state = 'still';
    }
  };
})();
