// Runs on the audio thread: hands the microphone's samples to the page in blocks, in order,
// through the node's port, each with the context time of its first sample. A page that is
// busy finds them queued on the port when it comes back; the script processor this replaces
// drops what the page could not take in time. Loaded as a module of its own (not bundled), so
// it imports nothing.

class CaptureProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.frames = options?.processorOptions?.blockFrames ?? 4096;
    // The first block is short: the start waits for it.
    this.block = new Float32Array(options?.processorOptions?.firstFrames ?? 256);
    this.at = 0;
    this.time = 0;
    this.ending = false;
    // Blocks the page has given back once read: the same few go round, so that a long
    // recording leaves no trail of garbage blocks in the web process.
    this.pool = [];
    this.port.onmessage = (e) => {
      // Answered here rather than at the next render: what came before the stop has been rendered.
      if (e.data?.end && !this.ending) this.end();
      const back = e.data?.back;
      if (back?.length === this.frames && this.pool.length < 64) this.pool.push(back);
    };
  }

  send() {
    if (this.at === 0) return;
    const samples = this.at === this.block.length ? this.block : this.block.slice(0, this.at);
    this.port.postMessage({ samples, time: this.time }, [samples.buffer]);
    this.block = this.pool.pop() ?? new Float32Array(this.frames);
    this.at = 0;
  }

  end() {
    this.ending = true;
    // What is left goes first: the port keeps the order, so the page has every block before it
    // hears that the capture has ended.
    this.send();
    this.port.postMessage({ ended: true });
  }

  process(inputs) {
    if (this.ending) return false;
    const channel = inputs[0]?.[0];
    if (!channel) return true;
    for (let i = 0; i < channel.length; ) {
      if (this.at === 0) this.time = currentTime + i / sampleRate;
      const take = Math.min(channel.length - i, this.block.length - this.at);
      this.block.set(channel.subarray(i, i + take), this.at);
      this.at += take;
      i += take;
      if (this.at === this.block.length) this.send();
    }
    return true;
  }
}

registerProcessor('tellowisp-capture', CaptureProcessor);
