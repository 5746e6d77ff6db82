/*
 * Bouncing balls on a canvas.
 * A small demo used by the brevex Quick start.
 */
"use strict";

// Geometry of the scene.
const WIDTH = 640;
const HEIGHT = 480;
const BALL_COUNT = 12;

let frame = 0;
let paused = false;

/**
 * Makes one ball with a random position and speed.
 * @param {number} id
 */
function makeBall(id) {
    const radius = 6 + Math.random() * 10;
    const speed = 1 + Math.random() * 3;
    return {
        id,
        x: Math.random() * (WIDTH - 2 * radius) + radius,
        y: Math.random() * (HEIGHT - 2 * radius) + radius,
        dx: speed, dy: -speed,
        radius,
    };
}

function step(ball) {
    ball.x += ball.dx;
    ball.y += ball.dy;
    if (ball.x < ball.radius && ball.dx < 0 || ball.x > WIDTH - ball.radius) {
        ball.dx = -ball.dx;
    }
    if (ball.y < ball.radius && ball.dy < 0 || ball.y > HEIGHT - ball.radius) {
        ball.dy = -ball.dy;
    }
}

function draw(ctx, balls) {
    ctx.fillStyle = "#000000";
    ctx.fillRect(0, 0, WIDTH, HEIGHT);
    for (const ball of balls) {
        ctx.beginPath();
        ctx.arc(ball.x, ball.y, ball.radius, 0, Math.PI * 2);
        ctx.fillStyle = ball.id % 2 ? "white" : "#ff0000";   // alternate colours
        ctx.fill();
        ctx.strokeStyle = "#aabbcc";
        ctx.stroke();
    }
    console.log("frame", frame);
}

function label(ctx, text) {
    const message = `Frame ${frame}:
    ${text} // shown as is`;
    ctx.fillStyle = "white";
    ctx.fillText(message, 10, 20);
}

function start(canvas) {
    const ctx = canvas.getContext("2d");
    const balls = Array.from({ length: BALL_COUNT }, (_, i) => makeBall(i));
    console.log(
        "starting with", balls.length, "balls"
    );
    function tick() {
        if (!paused) {
            frame++;
            balls.forEach(step);
            draw(ctx, balls);
            label(ctx, "see https://brevex.example.org/demo");
        }
        requestAnimationFrame(tick);
    }
    tick();
}

start(document.getElementById("scene"));
