export default function OverlayPage() {
  return <div class="overlay overlay--recording" />;
}
