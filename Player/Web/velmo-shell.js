// The web player's script library: the few functions the shell calls on its page, passed to the
// linker with --js-library. This comment is where the interface between the shell and the page is
// written down; whoever changes either side changes it here too.
//
// Page -> shell (C functions, call with Module.ccall(name, null, [types], [args])):
//   velmo_lan_http_result(json: string)  a LanHttp browser result {"id": int, "ok": 0|1,
//       "status": int, "body": string}. A failed exchange without a response has status 0 and the
//       browser's error text as body (the time-out's text included); an HTTP error keeps its status
//       and the answer's body.
//   velmo_boot_skip()                    the boot screen's skip button was clicked.
//   velmo_page_visibility(visible: 0|1)  document visibility changed (hidden pauses the engine).
//   velmo_page_focus(focused: 0|1)       window focus or blur.
//   velmo_page_hide()                    pagehide: the engine quits (held analytics events go to
//       velmoPage.sendKeepalive).
//
// Shell -> page (functions on globalThis.velmoPage, defined before player.js loads; every JSON
// argument is passed as its text):
//   lanHttpSend(requestJson)     {"id": int, "method": "GET"|"POST"|..., "url": string,
//       "headers": {name: value}, "body": string|null, "timeoutSeconds": number}; send it with
//       fetch (AbortController for the time-out) and answer through velmo_lan_http_result.
//   bootScreen(stateJson)        {"progress": 0..1, "status": string, "skipVisible": bool,
//       "skipInteractable": bool, "skipLabel": string (the button's caption), "fatal": string|null};
//       called when the state changes.
//   sceneLoaded(name)            the active scene's name, once it has loaded.
//   sendKeepalive(url, headersJson, body)  POST with keepalive, fire and forget.
//   openUrl(url)                 the shell opens a URL (the full-package download link).
//   packageUrl (optional string) where the packaged data folder lies; default "package" beside
//       the page.
//   skipHotUpdateOnWeb (optional bool) the boot component's setting of that name; default true
//       (the web player skips the update and enters the game).
// The engine log goes to console.log / console.warn / console.error.

mergeInto(LibraryManager.library, {
  $velmoShell: {
    page: function () {
      return typeof globalThis.velmoPage === 'object' && globalThis.velmoPage !== null ? globalThis.velmoPage : null;
    },
    call: function (name, args) {
      var page = velmoShell.page();
      if (!page || typeof page[name] !== 'function') return 0;
      try {
        page[name].apply(page, args);
        return 1;
      } catch (e) {
        console.error('[Player] velmoPage.' + name + ' failed: ' + e);
        return 0;
      }
    },
    syncing: false,
    syncAgain: false,
    persistentFolder: null,
    // IndexedDB is written in the background, so a save in the moment before the page goes away can
    // miss it. The preference file (the player identity, stored versions) is also kept in
    // localStorage, which is written at once; that copy is the newer one whenever it exists.
    preferenceFile: function () {
      return velmoShell.persistentFolder + '/preferences.json';
    },
    keepPreferenceCopy: function () {
      var key = 'velmo.persistent:' + velmoShell.preferenceFile();
      try {
        var text = FS.analyzePath(velmoShell.preferenceFile()).exists
          ? FS.readFile(velmoShell.preferenceFile(), { encoding: 'utf8' }) : null;
        if (text === null) localStorage.removeItem(key);
        else localStorage.setItem(key, text);
      } catch (e) {
        // A copy that could not be replaced would be older than IndexedDB's: drop it.
        try { localStorage.removeItem(key); } catch (ignored) {}
        console.warn('[Player] preference copy not kept: ' + e);
      }
    },
    restorePreferenceCopy: function () {
      try {
        var text = localStorage.getItem('velmo.persistent:' + velmoShell.preferenceFile());
        if (text !== null) FS.writeFile(velmoShell.preferenceFile(), text);
      } catch (e) {
        console.warn('[Player] preference copy not read: ' + e);
      }
    },
  },

  velmo_shell_lan_http_send__deps: ['$velmoShell'],
  velmo_shell_lan_http_send: function (requestJson) {
    return velmoShell.call('lanHttpSend', [UTF8ToString(requestJson)]);
  },

  velmo_shell_send_keepalive__deps: ['$velmoShell'],
  velmo_shell_send_keepalive: function (url, headersJson, body) {
    return velmoShell.call('sendKeepalive', [UTF8ToString(url), UTF8ToString(headersJson), UTF8ToString(body)]);
  },

  velmo_shell_boot_screen__deps: ['$velmoShell'],
  velmo_shell_boot_screen: function (stateJson) {
    velmoShell.call('bootScreen', [UTF8ToString(stateJson)]);
  },

  velmo_shell_open_url__deps: ['$velmoShell'],
  velmo_shell_open_url: function (url) {
    velmoShell.call('openUrl', [UTF8ToString(url)]);
  },

  velmo_shell_scene_loaded__deps: ['$velmoShell'],
  velmo_shell_scene_loaded: function (name) {
    velmoShell.call('sceneLoaded', [UTF8ToString(name)]);
  },

  // 1 or 0 for a boolean velmoPage member, fallback when it is absent or not a boolean.
  velmo_shell_page_flag__deps: ['$velmoShell'],
  velmo_shell_page_flag: function (name, fallback) {
    var page = velmoShell.page();
    var value = page ? page[UTF8ToString(name)] : undefined;
    return typeof value === 'boolean' ? (value ? 1 : 0) : fallback;
  },

  // 1 when the page was served over HTTPS.
  velmo_shell_page_is_secure: function () {
    return typeof location !== 'undefined' && location.protocol === 'https:' ? 1 : 0;
  },

  velmo_shell_user_agent__deps: ['malloc'],
  velmo_shell_user_agent: function () {
    var text = (typeof navigator !== 'undefined' && navigator.userAgent) || '';
    var size = lengthBytesUTF8(text) + 1;
    var ptr = _malloc(size);
    stringToUTF8(text, ptr, size);
    return ptr;
  },

  velmo_shell_packaged_url__deps: ['malloc', '$velmoShell'],
  velmo_shell_packaged_url: function () {
    var page = velmoShell.page();
    var given = page && typeof page.packageUrl === 'string' ? page.packageUrl : 'package';
    var text = new URL(given, document.baseURI).href.replace(/\/+$/, '');
    var size = lengthBytesUTF8(text) + 1;
    var ptr = _malloc(size);
    stringToUTF8(text, ptr, size);
    return ptr;
  },

  // Mounts the persistent data folder on IndexedDB and loads what an earlier visit kept; the
  // shell boots once that is in (velmo_storage_ready).
  velmo_shell_mount_persistent__deps: ['$FS', '$IDBFS', '$velmoShell'],
  velmo_shell_mount_persistent: function (path) {
    var folder = UTF8ToString(path);
    velmoShell.persistentFolder = folder;
    try {
      FS.mkdir(folder);
      FS.mount(IDBFS, {}, folder);
    } catch (e) {
      console.warn('[Player] persistent data folder not mounted: ' + e);
    }
    FS.syncfs(true, function (error) {
      if (error) console.warn('[Player] persistent data not loaded: ' + error);
      velmoShell.restorePreferenceCopy();
      Module['_velmo_storage_ready'](error ? 0 : 1);
    });
  },

  // Copies the persistent data folder to IndexedDB; a call during a copy runs one more after it.
  velmo_shell_sync_persistent__deps: ['$FS', '$velmoShell'],
  velmo_shell_sync_persistent: function () {
    velmoShell.keepPreferenceCopy();
    if (velmoShell.syncing) {
      velmoShell.syncAgain = true;
      return;
    }
    velmoShell.syncing = true;
    var done = function (error) {
      if (error) console.warn('[Player] persistent data not saved: ' + error);
      if (velmoShell.syncAgain) {
        velmoShell.syncAgain = false;
        FS.syncfs(false, done);
        return;
      }
      velmoShell.syncing = false;
    };
    FS.syncfs(false, done);
  },
});
