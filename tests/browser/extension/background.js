// Connects to the native-messaging host at once and answers every request with what
// reached the browser: the operation, its arguments, the messages that were not
// requests, and how many requests came. Arguments steer it: "fail" answers ok false
// with an empty error, "stall" never answers, "stop" sends "stop" first.
const seen = [];
let requests = 0;
let port = null;

function connect() {
  port = chrome.runtime.connectNative('com.brask.orvane');
  port.onMessage.addListener(answer);
  port.onDisconnect.addListener(() => {
    port = null;
    setTimeout(connect, 1000);
  });
  port.postMessage({op: 'hello', browser: 'chrome'});
}

function answer(message) {
  if (!message.id) {
    seen.push(message);
    return;
  }
  requests += 1;
  const args = message.args || {};
  if (args.stall) return;
  if (args.stop) port.postMessage({op: 'stop'});
  if (message.op === 'fail' || args.fail) {
    port.postMessage({id: message.id, ok: false, error: ''});
    return;
  }
  port.postMessage({id: message.id, ok: true, result: {op: message.op, args, seen, requests}});
}

connect();
